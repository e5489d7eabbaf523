// Posting requests: blocking and background calls, the connection checks, the single request slot, and
// callers on several threads, each of which must receive its own request's outcome.
#include <atomic>
#include <cstdlib>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include "EngineTest.h"

namespace KavriWirna {
namespace test {
namespace {

// The tests post requests from one or several threads and check which are accepted, when outputs
// are written and who receives the outcome. A post first meets the connection checks and the
// single slot: a refusal is thrown to the caller at once, for background calls too, and neither
// reaches the script nor changes an output. An accepted request runs on the worker; a blocking
// caller gets its result or exception on return, a background caller through its listener. A Gate
// holds an operation where a test needs the slot to stay taken.
TEST_F(EngineTest, BlockingCallReturnsWithItsOutputFilled) {
    Connect();
    long long size = -1;
    channel->GetFileSize(Location("/pub/42"), size, nullptr, false);
    EXPECT_EQ(42, size);
}

TEST_F(EngineTest, BackgroundCallReturnsBeforeItRunsAndFillsItsOutputBeforeItsFinalEvent) {
    Connect();
    Gate gate;
    script->SetAction(gate.Holding());
    HookedListener listener;
    long long size = -1;
    channel->GetFileSize(Location("/pub/42"), size, &listener, true);
    gate.AwaitArrival();
    // The call has returned and the operation is held, so the output is still untouched. It is
    // filled later through the reference, so the variable must outlive the request.
    EXPECT_EQ(-1, size);
    gate.Open();
    ASSERT_TRUE(listener.WaitForFinalEvents());
    EXPECT_EQ(42, size);
    EXPECT_EQ((std::vector<int>{RequestStarted, RequestSucceeded}), listener.Events());
}

TEST_F(EngineTest, WithoutAConnectionOnlyOpenCloseAndThePropertiesAreAccepted) {
    EXPECT_EQ(Error::NotConnected, ErrorOf([&] { channel->ChDir(Location("/pub/"), nullptr, false); }));
    long long size = -1;
    EXPECT_EQ(Error::NotConnected, ErrorOf([&] { channel->GetFileSize(Location("/pub/1"), size, nullptr, true); }));
    PropertyList properties;
    channel->GetProperties(properties, nullptr, false);
    channel->SetProperties(properties, nullptr, false);
    channel->CloseConnection(nullptr, false);
    // The script saw the three accepted requests only; both refused posts stopped before the
    // session.
    EXPECT_EQ((std::vector<std::string>{"GetProperties", "SetProperties Name=Value", "CloseConnection"}),
              script->CallTexts());
    EXPECT_EQ(-1, size);
}

TEST_F(EngineTest, OnlyCompletedOpenAndCloseChangeTheConnection) {
    // Used as a probe of the connection: NotConnected means there is none, -1 that the channel is
    // connected.
    const auto chDir = [&] { channel->ChDir(Location("/pub/"), nullptr, false); };
    script->SetAction(Failing(Error::LoginRefused));
    EXPECT_EQ(Error::LoginRefused, ErrorOf([&] { Connect(); }));
    script->SetAction(nullptr);
    EXPECT_EQ(Error::NotConnected, ErrorOf(chDir));

    Connect();
    EXPECT_EQ(-1, ErrorOf(chDir));
    EXPECT_EQ(Error::AlreadyConnected, ErrorOf([&] { Connect(); }));

    // A close that fails leaves the channel connected, as the probe below shows.
    script->SetAction(Failing(Error::ConnectionFailed));
    EXPECT_EQ(Error::ConnectionFailed, ErrorOf([&] { channel->CloseConnection(nullptr, false); }));
    script->SetAction(nullptr);
    EXPECT_EQ(-1, ErrorOf(chDir));

    channel->CloseConnection(nullptr, false);
    EXPECT_EQ(Error::NotConnected, ErrorOf(chDir));
}

TEST_F(EngineTest, WhileARequestIsInTheEngineEveryOtherPostFailsBusyAndLeavesItsOutputs) {
    Connect();
    Gate gate;
    script->SetAction(gate.Holding());
    HookedListener listener;
    std::ostringstream sink;
    channel->GetData(Location("/pub/held"), sink, &listener, true);
    gate.AwaitArrival();

    constexpr int kThreads = 8;
    std::vector<int> codes(kThreads);
    std::vector<long long> sizes(kThreads, -7);
    std::promise<void> start;
    // The shared future lets all posters wait for one signal, so that their posts come close
    // together.
    std::shared_future<void> started = start.get_future().share();
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            started.wait();
            // Even values of t post in the background, odd ones block, and both kinds must be
            // refused. Each thread writes only its own elements, which are read after the joins.
            codes[t] = ErrorOf([&] { channel->GetFileSize(Location("/pub/5"), sizes[t], nullptr, t % 2 == 0); });
        });
    }
    start.set_value();
    for (std::thread& poster : posters) poster.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(Error::Busy, codes[t]) << "poster " << t;
        // Still the starting value: a refused post does not write its output.
        EXPECT_EQ(-7, sizes[t]) << "poster " << t;
    }

    gate.Open();
    ASSERT_TRUE(listener.WaitForFinalEvents());
    EXPECT_EQ((std::vector<std::string>{"OpenConnection /start/", "GetData /pub/held"}), script->CallTexts());
}

TEST_F(EngineTest, EachBlockingCallerReceivesTheOutcomeOfItsOwnRequest) {
    Connect();
    // Odd-numbered files fail, with their path as the message; even-numbered ones report their number.
    script->SetAction([](TestSession&, const Kavri::URI& file) {
        if (std::atoll(file.GetFilename(false).c_str()) % 2 == 0) return;
        WirnaException failure(Error::NotFound);
        failure.message = file.GetPath();
        throw failure;
    });
    constexpr int kThreads = 4;
    constexpr int kRequestsEach = 40;
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < kRequestsEach; ++i) {
                // Thread 0 uses 1000 to 1039 and thread 3 uses 4000 to 4039. No two requests share
                // a path, so an outcome handed to the wrong caller shows as a wrong message or
                // size.
                const long long number = 1000 * (t + 1) + i;
                const std::string path = "/pub/" + std::to_string(number);
                for (;;) {
                    long long size = -1;
                    const auto failure = Thrown([&] { channel->GetFileSize(Location(path), size, nullptr, false); });
                    // Another caller's request holds the slot. Busy is no outcome of this request,
                    // so it is posted again until accepted.
                    if (failure && failure->code == Error::Busy) {
                        std::this_thread::yield();
                        continue;
                    }
                    if (number % 2) {
                        EXPECT_TRUE(failure && failure->code == Error::NotFound && failure->message == path)
                            << path << " got " << (failure ? failure->message : "success");
                    } else {
                        // The message is built only when the check fails, and then failure holds a
                        // value.
                        EXPECT_FALSE(failure) << path << " got " << failure->message;
                        EXPECT_EQ(number, size);
                    }
                    break;
                }
            }
        });
    }
    for (std::thread& caller : callers) caller.join();
    // One call for Connect and 4 * 40 requests make 161; attempts refused with Busy are not
    // recorded.
    EXPECT_EQ(1u + kThreads * kRequestsEach, script->Calls().size());
}

}  // namespace
}  // namespace test
}  // namespace KavriWirna
