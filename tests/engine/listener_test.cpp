// Listener events and what a listener may do inside them: the order of events, throwing listeners, posting
// from inside events, the worker's calls outside events, the error record and the progress and status reports.
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "EngineTest.h"

namespace KavriWirna {
namespace test {
namespace {

// The tests script what an operation does on the worker and let a HookedListener record the events
// and run a hook inside them. Which calls are accepted depends on where they are made: a hook may
// query the channel, and may post only from some events, while the operation itself is refused
// with Busy. Blocking requests can be checked as soon as the call returns, since their final event
// has been delivered by then; background ones need WaitForFinalEvents first. The error, progress
// and status records outlive a request, so the later tests follow them from one request into the
// next.
TEST_F(EngineTest, EventsArriveInOrderAndABlockingCallReturnsOnlyAfterTheFinalOne) {
    Connect();
    struct Case {
        const char* name;
        SessionScript::Action action;
        std::vector<int> events;
    };
    const Case cases[] = {
        {"success", nullptr, {RequestStarted, RequestSucceeded}},
        {"failure", Failing(Error::NotFound), {RequestStarted, RequestFailed}},
        {"reports",
         [](TestSession& session, const Kavri::URI&) {
             session.SetProgress(1.0, 2.0);
             session.SetStatusText(" < 150 Opening");
         },
         {RequestStarted, ProgressChanged, StatusChanged, RequestSucceeded}},
    };
    for (const Case& c : cases) {
        script->SetAction(c.action);
        HookedListener listener;
        // ErrorOf catches the exception of the failure case, so the loop goes on to the next case.
        ErrorOf([&] { channel->ChDir(Location("/pub/"), &listener, false); });
        EXPECT_EQ(c.events, listener.Events()) << c.name;
    }
}

TEST_F(EngineTest, AThrowingListenerChangesNoOutcome) {
    Connect();
    HookedListener listener;
    // The hook throws from each event: a std::runtime_error for an odd event number, the plain int
    // for an even one, so an exception outside the std::exception family may be thrown too.
    listener.hook = [](NetChannel*, int event) {
        if (event % 2) throw std::runtime_error("host failure");
        throw event;
    };
    long long size = -1;
    channel->GetFileSize(Location("/pub/9"), size, &listener, false);
    // The scripted session reports the number in the file name as the size, so /pub/9 gives 9
    // although the listener threw.
    EXPECT_EQ(9, size);
    script->SetAction(Failing(Error::AccessDenied));
    EXPECT_EQ(Error::AccessDenied, ErrorOf([&] { channel->ChDir(Location("/pub/"), &listener, false); }));
    // One listener served both requests, so its list holds the events of the first followed by
    // those of the second.
    EXPECT_EQ((std::vector<int>{RequestStarted, RequestSucceeded, RequestStarted, RequestFailed}), listener.Events());
}

// Inside an event the worker holds the lock: a background post is accepted only from the final event of a
// background request, whose slot is already free; the connection checks come before the busy check.
TEST_F(EngineTest, PostsFromInsideEventsAreAcceptedOrRefusedByWhereTheyAreMade) {
    struct Case {
        const char* name;
        bool connect;
        bool outerInBackground;
        int event;
        std::function<void(NetChannel*, NetChannelListener*)> post;
        int expected;  // -1: accepted
    };
    const auto backgroundChDir = [](NetChannel* channel, NetChannelListener* listener) {
        channel->ChDir(Location("/next/"), listener, true);
    };
    const Case cases[] = {
        {"background post, final event of a background request", true, true, RequestSucceeded, backgroundChDir, -1},
        {"blocking post, final event of a background request", true, true, RequestSucceeded,
         [](NetChannel* channel, NetChannelListener*) { channel->ChDir(Location("/next/"), nullptr, false); },
         Error::InvalidArgument},
        {"background post, final event of a blocking request", true, false, RequestSucceeded, backgroundChDir,
         Error::Busy},
        {"background post, start of a request", true, true, RequestStarted, backgroundChDir, Error::Busy},
        {"OpenConnection while connected", true, true, RequestStarted,
         [](NetChannel* channel, NetChannelListener*) { channel->OpenConnection(Location("/"), nullptr, true); },
         Error::AlreadyConnected},
        {"ChDir without a connection", false, true, RequestStarted, backgroundChDir, Error::NotConnected},
    };
    for (const Case& c : cases) {
        // A new channel for each case, as a connection or a recorded call left by one case would
        // change the next.
        StandaloneChannel channel;
        if (c.connect) channel->OpenConnection(Location("/start/"), nullptr, false);
        HookedListener listener;
        int code = -2;
        listener.hook = [&](NetChannel* outer, int event) {
            // The check for -2 limits the hook to one post. In the first case GetProperties'
            // RequestSucceeded posts ChDir and code becomes -1; ChDir then raises RequestSucceeded
            // on the same listener, finds -1 and posts nothing. Without the check each success
            // would post another request.
            if (event == c.event && code == -2) code = ErrorOf([&] { c.post(outer, &listener); });
        };
        PropertyList properties;
        channel->GetProperties(properties, &listener, c.outerInBackground);
        const size_t requests = c.expected == -1 ? 2 : 1;
        // An accepted post runs as a second request with its own final event. Both must be over
        // before the listener, code and properties go out of scope, because the worker uses them.
        ASSERT_TRUE(listener.WaitForFinalEvents(requests)) << c.name;
        EXPECT_EQ(c.expected, code) << c.name;
        // Leaves out the OpenConnection call of the connected cases: the first case records 3
        // calls, less 1 gives 2. A refused post never reaches the script.
        EXPECT_EQ(requests, channel.Script().Calls().size() - (c.connect ? 1 : 0)) << c.name;
    }
}

TEST_F(EngineTest, TheWorkerOutsideAnEventMayNotUseTheEngine) {
    Connect();
    const std::function<void(NetChannel*)> calls[] = {
        [](NetChannel* channel) { channel->Cancel(); },
        [](NetChannel* channel) { channel->ThrowLastError(); },
        [](NetChannel* channel) {
            std::string operation, source, target;
            channel->DescribeRequest(operation, source, target);
        },
        [](NetChannel* channel) {
            double done, total;
            channel->GetProgress(done, total);
        },
        [](NetChannel* channel) {
            std::string text;
            channel->GetStatusText(text);
        },
        [](NetChannel* channel) { channel->MkDir(Location("/new/"), nullptr, true); },
    };
    std::vector<int> codes;
    script->SetAction([&](TestSession& session, const Kavri::URI&) {
        // The operation runs on the worker but outside an event, so even the plain queries must
        // throw Busy. ErrorOf keeps those exceptions out of the operation, which lets ChDir
        // succeed below.
        for (const auto& call : calls) codes.push_back(ErrorOf([&] { call(session.OuterChannel()); }));
    });
    channel->ChDir(Location("/pub/"), nullptr, false);
    // One Busy for each entry of calls; a call that was let through would leave -1 in its place.
    EXPECT_EQ(std::vector<int>(std::size(calls), Error::Busy), codes);
}

// Compares field by field, the URI by its text, so that a copy of the exception that loses one
// detail counts as different. A field added to WirnaException needs a comparison here too.
bool SameFailure(const WirnaException& a, const WirnaException& b) {
    return a.code == b.code && a.extraText == b.extraText &&
           a.extraUri.ToString(false) == b.extraUri.ToString(false) && a.extraCode == b.extraCode &&
           a.message == b.message && a.protocolErrorCode == b.protocolErrorCode && a.replyCode == b.replyCode &&
           a.protocolErrorText == b.protocolErrorText && a.sourceFile == b.sourceFile && a.sourceLine == b.sourceLine;
}

TEST_F(EngineTest, ThrowLastErrorRepeatsTheLastFailureUntilTheNextRequestStarts) {
    Connect();
    EXPECT_EQ(-1, ErrorOf([&] { channel->ThrowLastError(); }));
    // The details get values that differ from one another, so a dropped or swapped field shows in
    // SameFailure.
    WirnaException failure(Error::NotFound);
    failure.extraUri = Location("/extra");
    failure.extraCode = 3;
    failure.message = "550 No such file";
    failure.protocolErrorCode = 78;
    failure.replyCode = 550;
    failure.protocolErrorText = "libcurl result";
    failure.sourceFile = "operations";
    failure.sourceLine = 12;
    script->SetAction([&](TestSession&, const Kavri::URI&) { throw failure; });
    const auto thrown = Thrown([&] { channel->RemoveFile(Location("/pub/a"), nullptr, false); });
    ASSERT_TRUE(thrown);
    EXPECT_TRUE(SameFailure(failure, *thrown));
    // Asked twice, because reading the record must not clear it.
    for (int i = 0; i < 2; ++i) {
        const auto again = Thrown([&] { channel->ThrowLastError(); });
        ASSERT_TRUE(again);
        EXPECT_TRUE(SameFailure(failure, *again));
    }

    Gate gate;
    script->SetAction(gate.Holding());
    HookedListener listener;
    channel->ChDir(Location("/pub/"), &listener, true);
    gate.AwaitArrival();
    // The new request has started but is held without an outcome, so the -1 shows that the start
    // itself cleared the old failure.
    EXPECT_EQ(-1, ErrorOf([&] { channel->ThrowLastError(); }));
    gate.Open();
    ASSERT_TRUE(listener.WaitForFinalEvents());
    EXPECT_EQ(-1, ErrorOf([&] { channel->ThrowLastError(); }));
}

// The odd starting values reveal a query that writes nothing, and the text in when tells which
// call of this helper failed.
void ExpectQueries(NetChannel& channel, std::pair<double, double> progress, const std::string& status,
                   const char* when) {
    double done = 99, total = 99;
    std::string text = "unset";
    channel.GetProgress(done, total);
    channel.GetStatusText(text);
    EXPECT_EQ(progress, std::make_pair(done, total)) << when;
    EXPECT_EQ(status, text) << when;
}

// The same three texts are expected before the first request and after a finished one: the
// description does not outlive its request.
void ExpectNoRequest(NetChannel& channel, const char* when) {
    std::string operation, source, target;
    channel.DescribeRequest(operation, source, target);
    EXPECT_EQ((std::vector<std::string>{"No Operation", "n/a", "n/a"}),
              (std::vector<std::string>{operation, source, target}))
        << when;
}

TEST_F(EngineTest, ProgressRestartsWithEachRequestWhileTheStatusLineIsKept) {
    ExpectQueries(*channel, {0.0, -1.0}, "", "before any request");
    ExpectNoRequest(*channel, "before any request");
    Connect();
    script->SetAction([](TestSession& session, const Kavri::URI&) {
        session.SetProgress(5.0, 10.0);
        session.SetStatusText(" < 226 Transfer complete");
    });
    HookedListener reporting;
    std::ostringstream sink;
    channel->GetData(Location("/pub/a"), sink, &reporting, false);
    EXPECT_EQ((std::vector<std::pair<double, double>>{{5.0, 10.0}}), reporting.Progress());
    EXPECT_EQ(std::vector<std::string>{" < 226 Transfer complete"}, reporting.StatusLines());
    ExpectQueries(*channel, {5.0, 10.0}, " < 226 Transfer complete", "after the request");
    ExpectNoRequest(*channel, "after the request");

    // Without an action the next request makes no reports, so whatever the queries return comes
    // from its start or from the request before.
    script->SetAction(nullptr);
    HookedListener starting;
    starting.hook = [](NetChannel* outer, int event) {
        // Progress is already back to 0 of -1 when the start event arrives, while the status line
        // of the previous request is still there.
        if (event == RequestStarted) ExpectQueries(*outer, {0.0, -1.0}, " < 226 Transfer complete", "at the start");
    };
    channel->ChDir(Location("/pub/"), &starting, false);
    ExpectQueries(*channel, {0.0, -1.0}, " < 226 Transfer complete", "after a request without reports");
}

}  // namespace
}  // namespace test
}  // namespace KavriWirna
