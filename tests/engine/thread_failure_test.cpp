// Thread primitives under the tests' control. This program replaces the host library's kavri_pthread_ wrappers
// that the engine uses: each replacement forwards to the library's own unless a test has armed it to fail once;
// the join also records the threads it joined, so that tests see when the engine's workers are joined.
#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EngineTest.h"
#include "engine/WorkerRegistry.h"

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

// The threads joined since the last Clear. A thread's id is reused only once it has been joined, so an id
// recorded after a Clear that came before the thread started is that thread's.
class JoinRecord {
public:
    void Add(pthread_t thread) {
        std::lock_guard<std::mutex> lock(mutex_);
        joined_.push_back(thread);
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        joined_.clear();
    }
    bool Contains(pthread_t thread) {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::any_of(joined_.begin(), joined_.end(), [&](pthread_t t) { return pthread_equal(t, thread); });
    }

private:
    std::mutex mutex_;
    std::vector<pthread_t> joined_;
};

JoinRecord joins;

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

int kavri_pthread_join(kavri_pthread_t thread, void** result) {
    static auto* const original = Original<decltype(kavri_pthread_join)>("kavri_pthread_join");
    const int outcome = original(thread, result);
    if (outcome == 0) joins.Add(thread);
    return outcome;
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
    EXPECT_EQ(-1, ErrorOf([&] { working->OpenConnection(Location("/start/"), nullptr, false); }));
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

// Sets the latch armed on a thread when that thread ends, from its thread-local destructors.
struct ThreadEndSignal {
    ~ThreadEndSignal() {
        if (end) end->Set();
    }
    std::shared_ptr<Latch> end;
};
thread_local ThreadEndSignal threadEndSignal;

// A channel's worker as a test sees it.
struct WatchedWorker {
    pthread_t id{};
    std::shared_ptr<Latch> end = std::make_shared<Latch>();
};

// Arms the end signal on the channel's worker, from inside a request's start event.
WatchedWorker Watch(NetChannel& channel) {
    WatchedWorker worker;
    HookedListener listener;
    listener.hook = [&](NetChannel*, int event) {
        if (event != RequestStarted) return;
        threadEndSignal.end = worker.end;
        worker.id = pthread_self();
    };
    PropertyList properties;
    channel.GetProperties(properties, &listener, false);
    return worker;
}

// A long-running host that creates and deletes channels keeps no ended worker unjoined.
TEST(WorkerJoinTest, ADeletedChannelsWorkerIsJoinedWhenTheNextChannelStarts) {
    joins.Clear();
    NetChannel* deleted = new TestChannel;
    const WatchedWorker worker = Watch(*deleted);
    delete deleted;
    worker.end->Wait();
    StandaloneChannel next;
    EXPECT_TRUE(joins.Contains(worker.id));
}

TEST_F(EngineTest, TheExitWaitsUntilADeletedChannelsWorkerHasEndedAndLeavesALiveChannelsWorkerRunning) {
    joins.Clear();
    const WatchedWorker live = Watch(*channel);
    TestChannel* deleted = new TestChannel;
    const WatchedWorker ending = Watch(*deleted);
    Gate gate;
    deleted->Script()->SetAction(gate.Holding());
    deleted->OpenConnection(Location("/start/"), nullptr, true);
    gate.AwaitArrival();
    delete deleted;
    const auto start = std::chrono::steady_clock::now();
    std::thread opener([&] { gate.Open(); });  // lets the worker end while the exit waits for it
    WorkerRegistry::Instance().JoinAtExit();
    opener.join();
    using std::chrono::milliseconds;
    const auto elapsed = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LT(elapsed.count(), milliseconds(WorkerRegistry::kExitWaitLimit).count() / 2);
    EXPECT_TRUE(ending.end->IsSet());
    EXPECT_TRUE(joins.Contains(ending.id));
    EXPECT_FALSE(joins.Contains(live.id));
    EXPECT_FALSE(live.end->IsSet());
    Connect();  // the live channel still works
}

}  // namespace
}  // namespace test
}  // namespace KavriWirna
