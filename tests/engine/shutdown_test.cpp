// Destroying a channel: it returns at once, from any thread and from inside the channel's own listener or
// operation; a running request fails cancelled, a request never started is dropped, and the worker destroys
// the session. Leaks and use after free show under the sanitizer builds.
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "EngineTest.h"

namespace KavriWirna {
namespace test {
namespace {

TEST_F(EngineTest, DeletingAnIdleChannelEndsTheSessionAndTellsNoListener) {
    HookedListener listener;
    channel->OpenConnection(Location("/start/"), &listener, false);
    delete channel;
    channel = nullptr;
    EXPECT_TRUE(script->AwaitDestroyed());
    EXPECT_EQ((std::vector<int>{RequestStarted, RequestSucceeded}), listener.Events());
}

TEST_F(EngineTest, DeletingDuringABackgroundRequestReturnsAtOnceAndTheRequestFailsCancelled) {
    Connect();
    Gate gate;
    bool sawCancel = false;
    script->SetAction([&](TestSession& session, const Kavri::URI&) {
        gate.Pass();
        sawCancel = session.IsCancelRequested();
    });
    HookedListener listener;
    std::istringstream source("data");
    channel->PutData(source, Location("/pub/a"), false, &listener, true);
    gate.AwaitArrival();
    delete channel;  // returns while the operation is still held at the gate
    channel = nullptr;
    gate.Open();
    ASSERT_TRUE(listener.WaitForFinalEvents());
    EXPECT_TRUE(sawCancel);
    EXPECT_EQ((std::vector<int>{RequestStarted, RequestFailed}), listener.Events());
}

TEST_F(EngineTest, DeletingWhileAnotherThreadIsBlockedInACallLetsThatCallReturnCancelled) {
    Connect();
    Gate gate;
    script->SetAction(gate.Holding());
    int code = -2;
    std::thread caller([&, blocked = channel] {
        code = ErrorOf([&] { blocked->ChDir(Location("/pub/"), nullptr, false); });
    });
    gate.AwaitArrival();
    delete channel;
    channel = nullptr;
    gate.Open();
    caller.join();
    EXPECT_EQ(Error::Cancelled, code);
}

// From inside its own listener or operation the worker holds the lock, or runs without it: neither may deadlock.
TEST(EngineShutdownTest, DeletingFromInsideTheChannelsOwnCallsEndsTheSession) {
    struct Case {
        const char* name;
        int event;  // the event whose listener call deletes the channel; -1: the operation deletes it
        std::vector<int> events;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"start event", RequestStarted, {RequestStarted, RequestFailed}, {"OpenConnection /start/"}},
        {"final event, after posting another request",
         RequestSucceeded,
         {RequestStarted, RequestSucceeded},
         {"OpenConnection /start/", "ChDir /pub/"}},
        {"operation", -1, {RequestStarted, RequestFailed}, {"OpenConnection /start/", "ChDir /pub/"}},
    };
    for (const Case& c : cases) {
        NetChannel* channel = new TestChannel;
        const std::shared_ptr<SessionScript> script = static_cast<TestChannel*>(channel)->Script();
        channel->OpenConnection(Location("/start/"), nullptr, false);
        HookedListener listener;
        listener.hook = [&](NetChannel* outer, int event) {
            if (event != c.event) return;
            if (event == RequestSucceeded) outer->ChDir(Location("/never/"), &listener, true);
            delete outer;
        };
        if (c.event == -1) script->SetAction([](TestSession& session, const Kavri::URI&) {
            delete session.OuterChannel();
        });
        channel->ChDir(Location("/pub/"), &listener, true);
        ASSERT_TRUE(listener.WaitForFinalEvents()) << c.name;
        EXPECT_TRUE(script->AwaitDestroyed()) << c.name;
        EXPECT_EQ(c.events, listener.Events()) << c.name;
        EXPECT_EQ(c.calls, script->CallTexts()) << c.name;
    }
}

struct UnbuildableSession : TestSession {
    explicit UnbuildableSession(NetChannel* outerChannel) : TestSession(outerChannel) {
        throw std::runtime_error("session members failed");
    }
};

// The engine's worker is already running when the session's own construction fails; it must end before the
// engine's memory goes.
TEST(EngineShutdownTest, AFailureWhileBuildingTheSessionReachesTheCallerAndEndsTheWorker) {
    for (int i = 0; i < 20; ++i)
        EXPECT_THROW((RequestDelegator<FTPNetChannel, UnbuildableSession>()), std::runtime_error);
}

}  // namespace
}  // namespace test
}  // namespace KavriWirna
