// The wirnaftp program's batches over several connections against the fake server: one file's failure among
// others, Ctrl-C while several transfers run, the batch's progress line, and -P 1 keeping one connection.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/FakeFtpServer.h"
#include "tools/LocalDir.h"
#include "tools/ProgramArgs.h"
#include "tools/WirnaftpProcess.h"

namespace KavriWirna {
namespace {

using test::Contains;
using test::FakeFtpServer;
using test::LocalDir;
using test::ProgramOptions;
using test::ProgramResult;
using test::Response;
using test::RunWirnaftp;
using test::WirnaftpProcess;

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

struct ParallelTest : ::testing::Test {
    ParallelTest() {
        for (const char* name : {"a", "b", "c", "d", "e", "f"})
            server.AddFile(std::string("/t/") + name + ".bin", std::string(20000, name[0]));
    }

    std::vector<std::string> Args(const std::vector<std::string>& command,
                                  const std::vector<std::string>& options = {}) const {
        return test::ProgramArgs(server, command, options);
    }

    FakeFtpServer server;
    LocalDir local;
};

// The others are still copied, the failure is said once, and the count ends the batch with status 1, as on
// one connection.
TEST_F(ParallelTest, OneFileFailsAmongSeveral) {
    server.OnCommand("RETR", "c.bin", Response::Reply("550 c.bin: Permission denied"));
    const ProgramResult result = RunWirnaftp(Args({"get", "-r", "t", local / "t"}, {"-P", "3"}));

    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_EQ(Count(result.err, "wirnaftp: get t/c.bin: access denied"), 1u) << result.err;
    EXPECT_TRUE(Contains(result.err, "wirnaftp: get: 1 failure, 5 files copied")) << result.err;
    for (const char* name : {"a", "b", "d", "e", "f"})
        EXPECT_EQ(local.Read(std::string("t/") + name + ".bin"), std::string(20000, name[0])) << name;
    EXPECT_FALSE(local.Read("t/c.bin"));

    // A broken transfer too: the same lines as on one connection.
    server.OnCommand("RETR", "b.bin", Response::DropAfter(100));
    std::vector<std::multiset<std::string>> lines;
    for (const char* parallel : {"1", "3"}) {
        const ProgramResult broken = RunWirnaftp(Args({"get", "-r", "t", local / parallel}, {"-P", parallel}));
        EXPECT_EQ(broken.exitStatus, 1) << broken.err;
        EXPECT_FALSE(local.Read(parallel + std::string("/b.bin")));
        std::istringstream text(broken.err);
        lines.emplace_back();
        for (std::string line; std::getline(text, line);) lines.back().insert(line);
    }
    EXPECT_EQ(lines[0], lines[1]);
    EXPECT_EQ(lines[1].count("wirnaftp: get: 2 failures, 4 files copied"), 1u);
}

// A time-out leaves no connection to go on with: it ends the batch at once, without a count.
TEST_F(ParallelTest, ATimeOutEndsTheBatch) {
    server.OnCommand("RETR", "a.bin", Response::StallAfter(100));
    const ProgramResult result =
        RunWirnaftp(Args({"get", "-r", "t", local / "t"}, {"-P", "3", "--set", "StallTOut=1"}));

    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_TRUE(Contains(result.err, "wirnaftp: get t/a.bin: timed out")) << result.err;
    EXPECT_FALSE(Contains(result.err, "files copied")) << result.err;
    EXPECT_FALSE(local.Read("t/a.bin"));
}

// Ctrl-C while three transfers run cancels them all: status 130, and no file but the part files holding
// what arrived (for get -c) is left.
TEST_F(ParallelTest, CtrlCCancelsEveryTransfer) {
    server.OnCommand("RETR", Response::StallAfter(5000));
    WirnaftpProcess program(Args({"get", "-r", "t", local / "t"}, {"-P", "3"}));
    for (const char* retr : {"RETR a.bin", "RETR b.bin", "RETR c.bin"}) ASSERT_TRUE(server.WaitForCommand(retr));
    program.Signal(SIGINT);
    const ProgramResult result = program.Wait();

    EXPECT_EQ(result.exitStatus, 130) << result.err;
    EXPECT_TRUE(Contains(result.err, "cancelled (error 2)")) << result.err;
    EXPECT_EQ(local.Listing(), "t\n");
    for (const auto& entry : std::filesystem::directory_iterator(local / "t"))
        EXPECT_EQ(entry.path().extension(), ".wirnaftp-part") << entry.path();
}

// Several connections show one line for the batch, cut to the terminal; one connection (-P 1) shows each
// file's bar and opens no other connection.
TEST_F(ParallelTest, ProgressLineAndOneConnection) {
    for (const int parallel : {1, 3}) {
        SCOPED_TRACE(parallel);
        ProgramOptions options;
        options.stderrOnTerminal = true;
        options.terminalColumns = 30;
        const size_t before = server.ConnectionCount();
        const std::string target = "t" + std::to_string(parallel);
        const ProgramResult result =
            RunWirnaftp(Args({"get", "-r", "t", local / target}, {"-P", std::to_string(parallel)}), options);
        ASSERT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_EQ(local.Read(target + "/f.bin"), std::string(20000, 'f'));
        std::string text = result.err;
        for (const std::string erase : {"\x1b[K", "\n"})
            for (size_t at; (at = text.find(erase)) != std::string::npos;) text.replace(at, erase.size(), "\r");
        std::istringstream states(text);
        for (std::string state; std::getline(states, state, '\r');) EXPECT_LE(state.size(), 29u) << state;
        if (parallel == 1) {
            EXPECT_TRUE(Contains(result.err, "[6/6] f.bin")) << result.err;
            EXPECT_EQ(server.ConnectionCount() - before, 1u);
        } else {
            EXPECT_TRUE(Contains(result.err, "files 6/6  117.2 KiB")) << result.err;
            EXPECT_FALSE(Contains(result.err, "[1/6]")) << result.err;
        }
    }
}

// A tree goes up with its directories made before the files that go into them.
TEST_F(ParallelTest, PutMakesEachDirectoryBeforeItsFiles) {
    for (const std::string directory : {"up", "up/x", "up/x/y", "up/z"}) {
        std::filesystem::create_directories(local / directory);
        for (const char* name : {"1", "2"}) std::ofstream(local / (directory + "/" + name)) << directory << name;
    }
    const ProgramResult result = RunWirnaftp(Args({"put", "-r", local / "up", "up"}, {"-P", "4"}));

    ASSERT_EQ(result.exitStatus, 0) << result.err;
    for (const std::string directory : {"up", "up/x", "up/x/y", "up/z"})
        for (const char* name : {"1", "2"})
            EXPECT_EQ(server.ReadFile("/" + directory + "/" + name), directory + name);
}

}  // namespace
}  // namespace KavriWirna
