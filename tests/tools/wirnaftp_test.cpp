// The wirnaftp program end to end against the fake server: failures and their exit statuses, Ctrl-C during a
// stalled download, the progress bar only on a terminal, the default time limit, and the FTP dialogue of -v
// with nothing dropped.
#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/FakeFtpServer.h"
#include "tools/LocalDir.h"
#include "tools/WirnaftpProcess.h"

namespace KavriWirna {
namespace {

using test::FakeFtpServer;
using test::LocalDir;
using test::ProgramOptions;
using test::ProgramResult;
using test::Response;
using test::RunWirnaftp;
using test::WirnaftpProcess;
using test::Contains;

constexpr char kPassword[] = "Unm1stakable-Pa55word";

struct ProgramTest : ::testing::Test {
    ProgramTest() { server.SetCredentials("user", kPassword); }

    // The program's arguments: `options`, then the server's URL, then `command`. The clock probe is off to
    // keep the dialogue short.
    std::vector<std::string> Args(const std::vector<std::string>& command,
                                  std::vector<std::string> options = {}) const {
        options.insert(options.end(), {"--set", "DirListUTC=false", server.Url("/")});
        options.insert(options.end(), command.begin(), command.end());
        return options;
    }

    FakeFtpServer server;
    LocalDir local;
};

struct FailureCase {
    std::vector<std::string> command;
    int exitStatus;
    std::string message;
};

TEST_F(ProgramTest, FailuresExitWithTheirStatusAndAMessageAndLeaveNoLocalFile) {
    server.AddFile("/present.txt", "kept");
    local.Write("present.txt", "was here");
    const std::vector<FailureCase> cases = {
        {{"get", "missing.txt", local / "missing.txt"}, 1,
         "wirnaftp: get missing.txt " + (local / "missing.txt") + ": no such file or directory (error 14"},
        // A failed download keeps the local file it would have replaced.
        {{"get", "missing.txt", local / "present.txt"}, 1, "no such file or directory (error 14"},
        {{"stat", "missing.txt"}, 1, "wirnaftp: stat missing.txt: no such file or directory (error 14"},
        {{"rm", "missing.txt"}, 1, "wirnaftp: rm missing.txt: no such file or directory (error 14"},
        {{"get"}, 2, "wirnaftp: wrong number of arguments for get"},
        {{"ls", "--mode", "3"}, 2, "ls takes [-l] [--mode 0|1|2] [DIR], not '--mode'"},
        {{"chmod", "u+x", "present.txt"}, 2, "chmod takes an octal MODE"},
        {{"frobnicate"}, 2, "wirnaftp: unknown command frobnicate"},
    };
    for (const FailureCase& failure : cases) {
        SCOPED_TRACE(failure.command.front());
        const ProgramResult result = RunWirnaftp(Args(failure.command));
        EXPECT_EQ(result.exitStatus, failure.exitStatus) << result.err;
        EXPECT_TRUE(Contains(result.err, failure.message));
    }
    EXPECT_EQ(local.Listing(), "present.txt\n");
    EXPECT_EQ(local.Read("present.txt"), "was here");
}

TEST_F(ProgramTest, CtrlCDuringAStalledDownloadCancelsItAndExitsWith130) {
    server.AddFile("/stuck.bin", std::string(100000, 's'));
    server.OnCommand("RETR", Response::Stall());
    WirnaftpProcess program(Args({"get", "stuck.bin", local / "stuck.bin"}));
    ASSERT_TRUE(server.WaitForCommand("RETR stuck.bin"));
    program.Signal(SIGINT);
    const ProgramResult result = program.Wait();

    EXPECT_EQ(result.exitStatus, 130) << result.err;
    EXPECT_TRUE(Contains(result.err, "wirnaftp: get stuck.bin " + (local / "stuck.bin") + ": cancelled (error 2)"));
    EXPECT_EQ(local.Listing(), "");
}

TEST_F(ProgramTest, ProgressBarOnlyWhenStandardErrorIsATerminal) {
    const std::string content(300 * 1024, 'p');
    server.AddFile("/data.bin", content);
    for (const bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "terminal" : "pipe");
        ProgramOptions options;
        options.stderrOnTerminal = terminal;
        const ProgramResult result = RunWirnaftp(Args({"get", "data.bin", local / "data.bin"}), options);
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_EQ(local.Read("data.bin"), content);
        if (terminal)
            EXPECT_TRUE(Contains(result.err, "100%  300.0 KiB / 300.0 KiB"));
        else
            EXPECT_EQ(result.err, "");
    }
}

// A person's transfer has no time limit on the whole operation (libcurl's 0) unless they set one.
TEST_F(ProgramTest, NoOperationTimeLimitUnlessSet) {
    const ProgramResult unset = RunWirnaftp({server.Url("/"), "props"});
    EXPECT_EQ(unset.exitStatus, 0) << unset.err;
    EXPECT_TRUE(Contains(unset.out, "\nOpTOut=0\n"));
    const ProgramResult set = RunWirnaftp({"--set", "OpTOut=45", server.Url("/"), "props"});
    EXPECT_TRUE(Contains(set.out, "\nOpTOut=45\n"));
}

// Every command the server received shows in the dialogue, in order, PASS without its password; the password
// given in the URL appears nowhere in the output.
TEST_F(ProgramTest, VerboseDialogueHasEveryCommandSentAndNeverThePassword) {
    server.AddDirectory("/pub");
    for (int i = 0; i < 40; ++i) server.AddFile("/pub/file" + std::to_string(i) + ".txt", "x");
    const ProgramResult result = RunWirnaftp(Args({"ls", "-l", "pub"}, {"-v"}));
    ASSERT_EQ(result.exitStatus, 0) << result.err;

    std::vector<std::string> sent;
    std::istringstream dialogue(result.err);
    for (std::string line; std::getline(dialogue, line);)
        if (line.rfind(" > ", 0) == 0) sent.push_back(line.substr(3));
    std::vector<std::string> received = server.Commands();
    for (std::string& command : received)
        if (command.rfind("PASS ", 0) == 0) command = "PASS";
    ASSERT_GE(sent.size(), received.size());
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(received.size())),
              received);
    EXPECT_TRUE(Contains(result.out, "file39.txt"));
    EXPECT_FALSE(Contains(result.out + result.err, kPassword));
}

}  // namespace
}  // namespace KavriWirna
