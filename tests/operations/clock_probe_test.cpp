#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "session/FTPNetChannelProcessor.h"
#include "support/FakeFtpServer.h"
#include "support/SessionProbe.h"

namespace KavriWirna {
namespace {

using test::FakeFtpServer;
using test::Response;
using test::RunOnSession;

constexpr long long kTicksPerSecond = 10000000;

// The connect's server clock probe ("DirListUTC" is on by default) against a server in /home/user.
class ClockProbeTest : public ::testing::Test {
protected:
    void SetUp() override { server.SetLoginDirectory("/home/user"); }

    void Connect() { channel.OpenConnection(Kavri::URI(server.Url("/")), nullptr, false); }
    std::string ServerTimeDiff() {
        PropertyList properties;
        channel.GetProperties(properties, nullptr, false);
        for (const auto& property : properties)
            if (property.first == "SrvTimeDiff") return property.second;
        return "(none)";
    }
    long long ListTimeOffset() {
        long long offset = 0;
        RunOnSession(channel, [&](FTPNetChannelProcessor& session) { offset = session.ListTimeOffset(); });
        return offset;
    }
    // The position of the first command equal to `command` from `from` on; the record's size if none.
    size_t Find(const std::string& command, size_t from = 0) const {
        const std::vector<std::string> sent = server.Commands();
        return std::find(sent.begin() + static_cast<std::ptrdiff_t>(std::min(from, sent.size())), sent.end(), command) -
               sent.begin();
    }

    FakeFtpServer server;
    FTPNetChannelImpl channel;
};

TEST_F(ClockProbeTest, StoresListsAndRemovesItsFile) {
    Connect();
    const size_t sentCount = server.Commands().size();
    const size_t stored = Find("STOR XYIZNWSK");
    const size_t listed = Find("LIST", stored);
    const size_t removed = Find("DELE XYIZNWSK", listed);
    EXPECT_LT(stored, listed);
    EXPECT_LT(listed, removed);
    EXPECT_LT(removed, sentCount);
    EXPECT_FALSE(server.Exists("/home/user/XYIZNWSK"));
    EXPECT_NE(ServerTimeDiff(), "nil");
}

// The probe needs only its own file's line: the links in the directory are not probed one "CWD" each.
TEST_F(ClockProbeTest, MeasuresInTheStartDirectoryOfTheLocation) {
    server.AddDirectory("/home/user/pub");
    channel.OpenConnection(Kavri::URI(server.Url("/pub/")), nullptr, false);
    EXPECT_LT(Find("STOR XYIZNWSK"), Find("LIST"));
    EXPECT_EQ(Find("CWD /home/user/pub/pub"), server.Commands().size()) << "the start directory is not entered twice";
    EXPECT_NE(ServerTimeDiff(), "nil");
}

TEST_F(ClockProbeTest, SendsExactlyTheLoginAndTheProbeWithoutProbingLinks) {
    server.SetListing("/home/user", "lrwxrwxrwx 1 u g 4 Jan  1 00:00 one -> /etc\r\n"
                                    "lrwxrwxrwx 1 u g 4 Jan  1 00:00 two -> /tmp\r\n");
    Connect();
    const std::vector<std::string> expected = {"USER user", "PASS secret", "PWD", "FEAT", "PWD", "CWD /home/user",
                                               "EPSV", "TYPE I", "STOR XYIZNWSK", "EPSV", "TYPE A", "LIST",
                                               "DELE XYIZNWSK"};
    EXPECT_EQ(server.Commands(), expected);
}

// The listing shows times to the minute, and the local clock is read to the minute after the upload:
// when a minute begins in between, the measured difference comes out 60 seconds larger.
TEST_F(ClockProbeTest, SplitsTheDifferenceIntoWholeHoursAndTheRest) {
    struct Case {
        long long skew;        // how far the server's clock runs ahead, seconds
        long long offsetHours; // the whole-hour shift applied to listing times
        int rest;              // "SrvTimeDiff", seconds
    } cases[] = {
        {0, 0, 0},
        {-7200, 2, 0},
        {5400, -1, -1800},
        {-5400, 2, -1800},
    };
    for (const Case& c : cases) {
        server.SetClockSkew(std::chrono::seconds(c.skew));
        Connect();
        const std::string rest = ServerTimeDiff();
        EXPECT_TRUE(rest == std::to_string(c.rest) || rest == std::to_string(c.rest + 60))
            << "skew " << c.skew << ": " << rest;
        EXPECT_EQ(ListTimeOffset(), c.offsetHours * 3600 * kTicksPerSecond) << "skew " << c.skew;
        channel.CloseConnection(nullptr, false);
    }
    EXPECT_FALSE(server.Exists("/home/user/XYIZNWSK"));
}

TEST_F(ClockProbeTest, AServerThatRefusesUploadsLeavesNilAndTheConnectStands) {
    server.OnCommand("STOR", Response::Reply("553 Could not create file."));
    Connect();
    const std::vector<std::string> sent = server.Commands();
    EXPECT_LT(Find("STOR XYIZNWSK"), Find("STOR xyiznwsk"));
    EXPECT_LT(Find("STOR xyiznwsk"), sent.size());
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const std::string& c) { return c.rfind("STOR", 0) == 0; }), 2);
    EXPECT_EQ(ServerTimeDiff(), "nil");
    EXPECT_EQ(ListTimeOffset(), 0);
    EXPECT_EQ(Find("DELE XYIZNWSK"), server.Commands().size());
    EXPECT_EQ(Find("DELE xyiznwsk"), server.Commands().size());

    server.AddFile("/home/user/a.txt", "abc");
    long long size = 0;
    channel.GetFileSize(Kavri::URI("a.txt"), size, nullptr, false);
    EXPECT_EQ(size, 3) << "connected";
}

}  // namespace
}  // namespace KavriWirna
