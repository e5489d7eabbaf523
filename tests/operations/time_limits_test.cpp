// Time limits: "OpTOut" bounds a whole operation with the steps nested in it, "StallTOut" a transfer
// that moves nothing or a reply that does not come. Stalled servers never answer, so each call ends by
// its limit alone; the elapsed time only shows the bound, with a wide margin.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "WirnaFTP/WirnaFTP.h"
#include "support/ErrorCode.h"
#include "support/FakeFtpServer.h"

namespace KavriWirna {
namespace {

using test::ErrorOf;
using test::FakeFtpServer;
using test::Response;

// A limit small enough to keep the tests short. A call ends by its limit plus a wide margin; a step
// that started a limit of its own would take a second limit at least.
constexpr int kLimitSeconds = 2;
constexpr std::chrono::milliseconds kBound{kLimitSeconds * 1000 + 1500};

std::chrono::milliseconds TimeOf(const std::function<void()>& call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

long CountStartingWith(const std::vector<std::string>& commands, const std::string& prefix) {
    return std::count_if(commands.begin(), commands.end(),
                         [&](const std::string& command) { return command.rfind(prefix, 0) == 0; });
}

class TimeLimitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.AddDirectory("/pub");
        server.AddFile("/pub/a.txt", "0123456789");
    }
    void Connect(const PropertyList& properties) {
        channel->SetProperties(properties, nullptr, false);
        channel->OpenConnection(Kavri::URI(server.Url("/")), nullptr, false);
    }

    FakeFtpServer server;
    std::unique_ptr<NetChannel> channel{createNetChannel()};
};

TEST_F(TimeLimitsTest, LinkProbesShareTheListingsLimitAndNoneIsSentOnceItRanOut) {
    constexpr int kLinks = 4;
    std::string listing;
    for (int i = 0; i < kLinks; ++i) {
        const std::string name = "l" + std::to_string(i);
        listing += "lrwxrwxrwx   1 user  staff  5 Mar 14  2020 " + name + " -> a.txt\r\n";
        server.OnCommand("CWD", "/pub/" + name, Response::Stall());
    }
    server.SetListing("/pub", listing);
    Connect({{"DirListUTC", "false"}, {"OpTOut", std::to_string(kLimitSeconds)}});

    std::vector<DirEntry> entries;
    int code = -1;
    const auto elapsed = TimeOf([&] { code = ErrorOf([&] { channel->GetDirListing(Kavri::URI("/pub/"), entries, 1, nullptr, false); }); });

    EXPECT_EQ(code, Error::TimedOut);
    EXPECT_LT(elapsed, kBound) << "each probe started a limit of its own";
    EXPECT_EQ(CountStartingWith(server.Commands(), "CWD /pub/l"), 1) << "probes were sent after the time ran out";
    EXPECT_EQ(server.ConnectionCount(), 1u);
}

TEST_F(TimeLimitsTest, AnExistenceTestWhoseCwdNeverAnswersEndsWithinOneLimit) {
    server.OnCommand("CWD", "/pub/a.txt", Response::Stall());
    // A longer wait for a single reply does not stretch the operation's limit.
    Connect({{"DirListUTC", "false"}, {"OpTOut", std::to_string(kLimitSeconds)}, {"StallTOut", "60"}});

    bool exists = true;
    int code = -1;
    const auto elapsed = TimeOf([&] { code = ErrorOf([&] { channel->FileNameExists(Kavri::URI("/pub/a.txt"), exists, nullptr, false); }); });

    EXPECT_EQ(code, Error::TimedOut) << "an unanswered probe is no answer";
    EXPECT_LT(elapsed, kBound);
    const std::vector<std::string> sent = server.Commands();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), "CWD /pub/a.txt") << "nothing may follow once the time ran out";
    EXPECT_EQ(server.ConnectionCount(), 1u);
}

// The connect's limit covers its clock probe too: a probe that runs out of it fails the connect.
TEST_F(TimeLimitsTest, AClockProbeThatNeverEndsFailsTheConnectWithinItsLimit) {
    server.OnCommand("STOR", Response::Stall());
    int code = -1;
    const auto elapsed = TimeOf([&] {
        code = ErrorOf([&] { Connect({{"DirListUTC", "true"}, {"OpTOut", std::to_string(kLimitSeconds)}}); });
    });

    EXPECT_EQ(code, Error::TimedOut);
    EXPECT_LT(elapsed, kBound);
    EXPECT_EQ(CountStartingWith(server.Commands(), "LIST"), 0);
    EXPECT_EQ(ErrorOf([&] { channel->ChDir(Kavri::URI("/pub/"), nullptr, false); }), Error::NotConnected);
}

// "OpTOut" 0 sets no limit, so only the stall limit can end these calls.
TEST_F(TimeLimitsTest, AStallEndsACallWithoutAnOperationLimit) {
    struct Case {
        const char* what;
        const char* verb;
        Response response;
        std::function<void(NetChannel&)> call;
        const char* passive = "true";
        std::chrono::seconds extra{0};  // waits the call may add to its one stall limit
    };
    const auto download = [](NetChannel& c) {
        std::ostringstream sink;
        c.GetData(Kavri::URI("/pub/a.txt"), sink, nullptr, false);
    };
    const Case cases[] = {
        {"a data connection that delivers nothing", "EPSV", Response::FailData(Response::DataFault::NeverAccept),
         download},
        {"an active data connection the server never opens", "EPRT",
         Response::FailData(Response::DataFault::NeverAccept), download, "false",
         std::chrono::seconds(kLimitSeconds)},  // the "ABOR" that ends it waits for its reply too
        // The socket buffers take what they hold at once, then nothing moves.
        {"an upload whose data connection is never accepted", "EPSV",
         Response::FailData(Response::DataFault::NeverAccept),
         [](NetChannel& c) {
             std::istringstream source(std::string(1 << 24, 'x'));
             c.PutData(source, Kavri::URI("/pub/b.bin"), false, nullptr, false);
         }},
        {"a download that stops after its first MiB", "RETR", Response::StallAfter(1 << 20),
         [](NetChannel& c) {
             std::ostringstream sink;
             c.GetData(Kavri::URI("/pub/big.bin"), sink, nullptr, false);
         }},
        {"a listing whose data never comes", "EPSV", Response::FailData(Response::DataFault::NeverAccept),
         [](NetChannel& c) {
             std::vector<DirEntry> entries;
             c.GetDirListing(Kavri::URI("/pub/"), entries, 1, nullptr, false);
         }},
        {"a reply that never comes", "SIZE", Response::Stall(),
         [](NetChannel& c) {
             long long size = 0;
             c.GetFileSize(Kavri::URI("/pub/a.txt"), size, nullptr, false);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeFtpServer stalling;
        stalling.AddFile("/pub/a.txt", "0123456789");
        stalling.AddFile("/pub/big.bin", std::string(4 << 20, 'x'));
        stalling.OnCommand(c.verb, c.response);
        std::unique_ptr<NetChannel> stalled{createNetChannel()};
        stalled->SetProperties({{"DirListUTC", "false"},
                                {"IsPASV", c.passive},
                                {"OpTOut", "0"},
                                {"StallTOut", std::to_string(kLimitSeconds)}},
                               nullptr, false);
        stalled->OpenConnection(Kavri::URI(stalling.Url("/")), nullptr, false);

        int code = -1;
        const auto elapsed = TimeOf([&] { code = ErrorOf([&] { c.call(*stalled); }); });
        EXPECT_EQ(code, Error::TimedOut);
        EXPECT_LT(elapsed, kBound + c.extra);
    }
}

TEST_F(TimeLimitsTest, AServerThatNeverGreetsEndsTheConnectAtTheStallLimit) {
    server.OnGreeting(Response::Stall());
    int code = -1;
    const auto elapsed = TimeOf([&] {
        code = ErrorOf([&] {
            Connect({{"DirListUTC", "false"}, {"OpTOut", "0"}, {"StallTOut", std::to_string(kLimitSeconds)}});
        });
    });
    EXPECT_EQ(code, Error::TimedOut);
    EXPECT_LT(elapsed, kBound) << "the connect waited for \"CnTOut\"";
}

}  // namespace
}  // namespace KavriWirna
