// Cancelling: a cancelled request always ends with RequestFailed and code 2, whether it had started, completed
// or failed otherwise; the reports of a cancelled request reach no listener.
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EngineTest.h"

namespace KavriWirna {
namespace test {
namespace {

// The tests cancel a request at different moments, from none posted, through the start event, to
// an operation already running, and check the listener's events and the failure the channel
// reports. A Gate fixes the moment: the scripted operation blocks in it, AwaitArrival tells the
// test thread that it got there, Cancel is called, and Open lets the operation end. Without that
// order the operation could finish before the cancel. Background requests need WaitForFinalEvents
// before their outcome is checked, because the worker delivers events until then.
TEST_F(EngineTest, CancelWithoutARequestDoesNothing) {
    channel->Cancel();
    Connect();
    channel->Cancel();
    // Neither call reaches the session or records a failure; ErrorOf gives -1 when nothing was
    // thrown.
    EXPECT_EQ(0, script->Cancels());
    EXPECT_EQ(-1, ErrorOf([&] { channel->ThrowLastError(); }));
}

// Cancel right after the post returns once the request has started; the operation, held until then if it got to
// run at all, cannot make the request succeed.
TEST_F(EngineTest, ACancelRightAfterThePostWaitsForTheStartAndFailsTheRequest) {
    Connect();
    Gate gate;
    script->SetAction(gate.Holding());
    HookedListener listener;
    channel->RemoveDir(Location("/pub/old/"), &listener, true);
    channel->Cancel();
    EXPECT_EQ(std::vector<int>{RequestStarted}, listener.Events());
    EXPECT_EQ(1, script->Cancels());
    gate.Open();
    ASSERT_TRUE(listener.WaitForFinalEvents());
    EXPECT_EQ((std::vector<int>{RequestStarted, RequestFailed}), listener.Events());
    EXPECT_EQ(Error::Cancelled, ErrorOf([&] { channel->ThrowLastError(); }));
}

TEST_F(EngineTest, ARequestCancelledWhileItRunsFailsCancelledHoweverItsOperationEnds) {
    Connect();
    struct Case {
        const char* name;
        int operationFailure;  // -1: the operation completes
    };
    for (const Case c : {Case{"completes", -1}, Case{"fails otherwise", Error::NotFound}}) {
        Gate gate;
        bool sawCancel = false;
        script->SetAction([&](TestSession& session, const Kavri::URI&) {
            gate.Pass();
            // The gate opens only after Cancel, so the session must already show the cancel here.
            // The worker writes the flag, and the test reads it only after the final event.
            sawCancel = session.IsCancelRequested();
            if (c.operationFailure >= 0) throw WirnaException(c.operationFailure);
        });
        HookedListener listener;
        channel->RemoveDir(Location("/pub/old/"), &listener, true);
        gate.AwaitArrival();
        channel->Cancel();
        gate.Open();
        ASSERT_TRUE(listener.WaitForFinalEvents()) << c.name;
        EXPECT_TRUE(sawCancel) << c.name;
        EXPECT_EQ((std::vector<int>{RequestStarted, RequestFailed}), listener.Events()) << c.name;
        EXPECT_EQ(Error::Cancelled, ErrorOf([&] { channel->ThrowLastError(); })) << c.name;
    }
}

TEST_F(EngineTest, ACancelFromTheStartEventStopsTheRequestBeforeItRuns) {
    Connect();
    HookedListener listener;
    listener.hook = [](NetChannel* outer, int event) {
        if (event == RequestStarted) outer->Cancel();
    };
    // A blocking call, so the events can be compared without waiting.
    EXPECT_EQ(Error::Cancelled, ErrorOf([&] { channel->MkDir(Location("/pub/new/"), &listener, false); }));
    EXPECT_EQ((std::vector<int>{RequestStarted, RequestFailed}), listener.Events());
    // The one recorded call comes from Connect: MkDir never reached the session.
    EXPECT_EQ(std::vector<std::string>{"OpenConnection /start/"}, script->CallTexts());
}

TEST_F(EngineTest, ABlockedCallerAndTheThreadThatCancelsItBothReturn) {
    Connect();
    Gate gate;
    script->SetAction(gate.Holding());
    // Neither -1 (nothing thrown) nor an error code, so a caller that stored no result would show.
    int code = -2;
    std::thread caller([&] { code = ErrorOf([&] { channel->ChDir(Location("/pub/"), nullptr, false); }); });
    gate.AwaitArrival();
    channel->Cancel();
    gate.Open();
    // The caller thread writes code, so it is read only after the join.
    caller.join();
    EXPECT_EQ(Error::Cancelled, code);
}

TEST_F(EngineTest, ACancelledOpenConnectionThatCompletedStillConnects) {
    Gate gate;
    script->SetAction(gate.Holding());
    HookedListener listener;
    channel->OpenConnection(Location("/start/"), &listener, true);
    gate.AwaitArrival();
    channel->Cancel();
    gate.Open();
    ASSERT_TRUE(listener.WaitForFinalEvents());
    EXPECT_EQ(Error::Cancelled, ErrorOf([&] { channel->ThrowLastError(); }));
    script->SetAction(nullptr);
    // The connection follows the operation, not the request's outcome: the open completed, so
    // ChDir is accepted and a second open is refused, although the first one reported Cancelled.
    EXPECT_EQ(-1, ErrorOf([&] { channel->ChDir(Location("/pub/"), nullptr, false); }));
    EXPECT_EQ(Error::AlreadyConnected, ErrorOf([&] { Connect(); }));
}

TEST_F(EngineTest, ReportsOfACancelledRequestAreStoredButReachNoListener) {
    Connect();
    Gate gate;
    std::vector<int> reportCodes;
    script->SetAction([&](TestSession& session, const Kavri::URI&) {
        gate.Pass();
        // After the cancel each report throws Cancelled into the operation. ErrorOf catches it, so
        // the second report is still made.
        reportCodes.push_back(ErrorOf([&] { session.SetProgress(3.0, 4.0); }));
        reportCodes.push_back(ErrorOf([&] { session.SetStatusText(" < 226 Done"); }));
    });
    HookedListener listener;
    std::ostringstream sink;
    channel->GetData(Location("/pub/a"), sink, &listener, true);
    gate.AwaitArrival();
    channel->Cancel();
    gate.Open();
    ASSERT_TRUE(listener.WaitForFinalEvents());
    EXPECT_EQ((std::vector<int>{Error::Cancelled, Error::Cancelled}), reportCodes);
    EXPECT_EQ((std::vector<int>{RequestStarted, RequestFailed}), listener.Events());
    double done = 0, total = 0;
    std::string status;
    // The values were stored although the reports threw, so the queries return 3 of 4 and the
    // status line.
    channel->GetProgress(done, total);
    channel->GetStatusText(status);
    EXPECT_EQ(3.0, done);
    EXPECT_EQ(4.0, total);
    EXPECT_EQ(" < 226 Done", status);
}

}  // namespace
}  // namespace test
}  // namespace KavriWirna
