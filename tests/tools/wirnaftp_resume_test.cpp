// The wirnaftp program going on after a broken transfer, against the fake server: the part file a failed
// download leaves, get -c and put -c continuing, and --retry reconnecting and continuing after a drop.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "support/FakeFtpServer.h"
#include "support/GeneratedStreams.h"
#include "tools/LocalDir.h"
#include "tools/ProgramArgs.h"
#include "tools/WirnaftpProcess.h"

namespace KavriWirna {
namespace {

using test::Contains;
using test::FakeFtpServer;
using test::LocalDir;
using test::ProgramResult;
using test::Response;
using test::RunWirnaftp;

const std::string kContent = test::PatternBytes(0, 300000);

// The lines of `text` that hold `part`.
size_t Lines(const std::string& text, const std::string& part) {
    size_t lines = 0;
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        lines += text.substr(start, end - start).find(part) != std::string::npos;
        start = end + 1;
    }
    return lines;
}

struct ResumeProgramTest : ::testing::Test {
    // The program's arguments: `options`, the server's URL, then `command`; the clock probe off.
    std::vector<std::string> Args(const std::vector<std::string>& command,
                                  const std::vector<std::string>& options = {}) const {
        return test::ProgramArgs(server, command, options);
    }
    size_t Sent(const std::string& command) const {
        const std::vector<std::string> all = server.Commands();
        return static_cast<size_t>(std::count(all.begin(), all.end(), command));
    }

    FakeFtpServer server;
    LocalDir local;
};

TEST_F(ResumeProgramTest, AFailedDownloadKeepsItsPartFileForGetDashCAndAPlainGetReplacesIt) {
    server.AddFile("/big.bin", kContent);
    server.OnCommand("RETR", Response::CutAfter(100000, "426 Connection closed; transfer aborted."), 1);
    ProgramResult result = RunWirnaftp(Args({"get", "big.bin", local / "big.bin"}));
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_EQ(local.Listing(), "big.bin.wirnaftp-part\n");
    EXPECT_EQ(local.Read("big.bin.wirnaftp-part"), kContent.substr(0, 100000));

    result = RunWirnaftp(Args({"get", "-c", "big.bin", local / "big.bin"}));
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(Sent("REST 100000"), 1u);
    EXPECT_EQ(local.Listing(), "big.bin\n");
    EXPECT_EQ(local.Read("big.bin"), kContent);

    // A get without -c starts afresh: whatever a part file holds is replaced.
    local.Write("big.bin.wirnaftp-part", "stale bytes");
    result = RunWirnaftp(Args({"get", "big.bin", local / "big.bin"}));
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(Sent("REST 11"), 0u);
    EXPECT_EQ(local.Listing(), "big.bin\n");
    EXPECT_EQ(local.Read("big.bin"), kContent);

    // A download that fails before any byte leaves nothing behind.
    result = RunWirnaftp(Args({"get", "missing.bin", local / "missing.bin"}));
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_EQ(local.Listing(), "big.bin\n");
}

TEST_F(ResumeProgramTest, PutDashCSendsOnlyWhatTheServerLacks) {
    local.Write("big.bin", kContent);
    const struct {
        const char* name;
        std::optional<std::string> stored;
        int exitStatus;
        const char* command;  // the transfer command sent, or null for none
    } cases[] = {
        {"a partial remote file", kContent.substr(0, 120000), 0, "APPE"},
        {"no remote file", std::nullopt, 0, "STOR"},
        {"a complete remote file", kContent, 0, nullptr},
        {"a longer remote file", kContent + "x", 1, nullptr},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string remote = "up" + std::to_string(++index) + ".bin";
        if (c.stored) server.AddFile("/" + remote, *c.stored);
        const ProgramResult result = RunWirnaftp(Args({"put", "-c", local / "big.bin", remote}));
        EXPECT_EQ(result.exitStatus, c.exitStatus) << result.err;
        for (const char* verb : {"APPE", "STOR"})
            EXPECT_EQ(Sent(std::string(verb) + " " + remote), c.command && verb == std::string(c.command) ? 1u : 0u)
                << verb;
        EXPECT_EQ(server.ReadFile("/" + remote), c.exitStatus == 0 ? kContent : *c.stored);
        if (c.exitStatus != 0) {
            EXPECT_TRUE(Contains(result.err, "the remote file is longer than"));
        }
    }
}

TEST_F(ResumeProgramTest, DashCRefusesTheStandardStreams) {
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"get", "-c", "big.bin", "-"}, std::vector<std::string>{"put", "-c", "-", "x.bin"}}) {
        const ProgramResult result = RunWirnaftp(Args(command));
        EXPECT_EQ(result.exitStatus, 2) << result.err;
        EXPECT_TRUE(Contains(result.err, "-c goes on with a local file")) << result.err;
    }
    EXPECT_EQ(server.ConnectionCount(), 0u);
}

// A drop of both connections mid-transfer: the program connects again, says so on one line, and goes on.
TEST_F(ResumeProgramTest, RetryReconnectsAndGoesOnFromWhereTheTransferStopped) {
    server.AddFile("/big.bin", kContent);
    server.OnCommand("RETR", Response::DropAfter(100000), 1);
    ProgramResult result = RunWirnaftp(Args({"get", "big.bin", local / "big.bin"}, {"--retry", "2"}));
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(local.Read("big.bin"), kContent);
    EXPECT_EQ(local.Listing(), "big.bin\n");
    EXPECT_EQ(Sent("REST 100000"), 1u);
    EXPECT_EQ(Lines(result.err, "trying again"), 1u) << result.err;
    EXPECT_TRUE(Contains(result.err, "wirnaftp: get big.bin: ")) << result.err;
    EXPECT_TRUE(Contains(result.err, "trying again in 1 s (1 of 2)")) << result.err;

    local.Write("up.bin", kContent);
    server.OnCommand("STOR", Response::Drop(), 1);
    result = RunWirnaftp(Args({"put", local / "up.bin", "up.bin"}, {"--retry", "1"}));
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(server.ReadFile("/up.bin"), kContent);
    EXPECT_TRUE(Contains(result.err, "trying again in 1 s (1 of 1)")) << result.err;

    // Retries used up: the last failure is the command's, its part file kept.
    server.OnCommand("RETR", Response::DropAfter(100000), 2);
    result = RunWirnaftp(Args({"get", "big.bin", local / "again.bin"}, {"--retry", "1"}));
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_TRUE(Contains(result.err, "(1 of 1)")) << result.err;
    EXPECT_EQ(local.Read("again.bin.wirnaftp-part"), kContent.substr(0, 200000));

    // Without --retry a drop fails at once.
    server.OnCommand("RETR", Response::DropAfter(100000), 1);
    result = RunWirnaftp(Args({"get", "-c", "big.bin", local / "again.bin"}));
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_FALSE(Contains(result.err, "trying again")) << result.err;
}

}  // namespace
}  // namespace KavriWirna
