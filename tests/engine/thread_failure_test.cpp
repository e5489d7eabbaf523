// Failing thread primitives. This program replaces the host library's kavri_pthread_ wrappers that the engine
// uses: each replacement forwards to the library's own unless a test has armed it to fail once.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>

#include "EngineTest.h"

namespace {

template <class Function>
Function* Original(const char* name) {
    return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

// The errno with which the next call of a creating wrapper fails; 0 lets calls through.
std::atomic<int> createFailure{0};
std::atomic<int> mutexInitFailure{0};
std::atomic<int> condInitFailure{0};

// Fails the next wait of one chosen thread, at once and with the mutex still held.
class WaitFailure {
public:
    void Arm(pthread_t thread) {
        std::lock_guard<std::mutex> lock(mutex_);
        target_ = thread;
        armed_ = true;
    }
    bool ConsumeOnThisThread() {
        if (!armed_) return false;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!armed_ || !pthread_equal(target_, pthread_self())) return false;
        armed_ = false;
        ++failures_;
        changed_.notify_all();
        return true;
    }
    int Failures() {
        std::lock_guard<std::mutex> lock(mutex_);
        return failures_;
    }
    void AwaitFailures(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return failures_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<bool> armed_{false};
    pthread_t target_{};
    int failures_ = 0;  // waits failed so far
};

WaitFailure waitFailure;

bool Fails(std::atomic<int>& failure) {
    const int cause = failure.exchange(0);
    if (cause) errno = cause;
    return cause != 0;
}

}  // namespace

extern "C" {

int kavri_pthread_create(kavri_pthread_t* thread, const pthread_attr_t* attributes, void* (*entry)(void*),
                         void* argument) {
    static auto* const original = Original<decltype(kavri_pthread_create)>("kavri_pthread_create");
    return Fails(createFailure) ? -1 : original(thread, attributes, entry, argument);
}

int kavri_pthread_mutex_init(kavri_pthread_mutex_t* mutex, const pthread_mutexattr_t* attributes) {
    static auto* const original = Original<decltype(kavri_pthread_mutex_init)>("kavri_pthread_mutex_init");
    return Fails(mutexInitFailure) ? -1 : original(mutex, attributes);
}

int kavri_pthread_cond_init(kavri_pthread_cond_t* condition, const pthread_condattr_t* attributes) {
    static auto* const original = Original<decltype(kavri_pthread_cond_init)>("kavri_pthread_cond_init");
    return Fails(condInitFailure) ? -1 : original(condition, attributes);
}

int kavri_pthread_cond_wait(kavri_pthread_cond_t* condition, kavri_pthread_mutex_t* mutex) {
    static auto* const original = Original<decltype(kavri_pthread_cond_wait)>("kavri_pthread_cond_wait");
    return waitFailure.ConsumeOnThisThread() ? EINVAL : original(condition, mutex);
}

}  // extern "C"

namespace KavriWirna {
namespace test {
namespace {

TEST(ThreadFailureTest, AChannelWhoseThreadPrimitivesFailIsNotCreated) {
    struct Case {
        std::atomic<int>* failure;
        int cause;
        const char* text;
    };
    const Case cases[] = {
        {&condInitFailure, ENOMEM, "Failed on pthread_cond_init. protocolErrorCode is errno."},
        {&mutexInitFailure, EAGAIN, "Failed on pthread_mutex_init. protocolErrorCode is errno."},
        {&createFailure, EAGAIN, "Failed on pthread_create. protocolErrorCode is errno."},
    };
    for (const Case& c : cases) {
        *c.failure = c.cause;
        const auto thrown = Thrown([] { TestChannel channel; });
        ASSERT_TRUE(thrown) << c.text;
        EXPECT_EQ(Error::Unclassified, thrown->code) << c.text;
        EXPECT_EQ(c.cause, thrown->protocolErrorCode) << c.text;
        EXPECT_EQ(c.text, thrown->protocolErrorText);
        EXPECT_EQ("", thrown->message) << c.text;
    }
    StandaloneChannel working;
    EXPECT_EQ(-1, CodeOf([&] { working->OpenConnection(Location("/start/"), nullptr, false); }));
}

void ExpectWaitFailure(const std::optional<WirnaException>& thrown) {
    ASSERT_TRUE(thrown);
    EXPECT_EQ(Error::Unclassified, thrown->code);
    EXPECT_EQ("pthread_cond_wait() failed!", thrown->message);
    EXPECT_STREQ("..\\private\\RequestProcessor", thrown->sourceFile);
    EXPECT_EQ(457, thrown->sourceLine);
}

// The caller leaves the engine; its request runs on and must not write to the caller's gone outcome.
TEST_F(EngineTest, ABlockedCallerWhoseWaitFailsReceivesTheFailureWhileItsRequestRunsOn) {
    Connect();
    Gate gate;
    script->SetAction(gate.Holding());
    HookedListener listener;
    waitFailure.Arm(pthread_self());
    ExpectWaitFailure(Thrown([&] { channel->ChDir(Location("/pub/"), &listener, false); }));
    gate.Open();
    ASSERT_TRUE(listener.WaitForFinalEvents());
    EXPECT_EQ((std::vector<int>{RequestStarted, RequestSucceeded}), listener.Events());
    script->SetAction(nullptr);
    long long size = 0;
    channel->GetFileSize(Location("/pub/77"), size, nullptr, false);
    EXPECT_EQ(77, size);
}

// Nobody can be told when the worker's own wait fails: it ends, later posts report why, and deleting the
// channel destroys the session on the deleting thread.
TEST_F(EngineTest, AWorkerWhoseWaitFailsEndsAndLaterPostsReportWhy) {
    Connect();
    HookedListener listener;
    listener.hook = [](NetChannel*, int event) {
        if (event == RequestSucceeded) waitFailure.Arm(pthread_self());
    };
    const int failuresBefore = waitFailure.Failures();
    channel->ChDir(Location("/pub/"), &listener, true);
    waitFailure.AwaitFailures(failuresBefore + 1);
    ExpectWaitFailure(Thrown([&] { channel->ChDir(Location("/pub/"), nullptr, false); }));
    ExpectWaitFailure(Thrown([&] { channel->ChDir(Location("/pub/"), nullptr, true); }));
    channel->Cancel();
    std::string operation, source, target;
    channel->DescribeRequest(operation, source, target);
    EXPECT_EQ("No Operation", operation);
    delete channel;
    channel = nullptr;
    EXPECT_TRUE(script->AwaitDestroyed());
}

}  // namespace
}  // namespace test
}  // namespace KavriWirna
