// The shell of `wirnaftp URL` with no command against the fake server: commands read from a pipe, and a
// session on a pseudo-terminal (completion, Ctrl-C during a transfer, the end of the input), all on one login.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/FakeFtpServer.h"
#include "tools/LocalDir.h"
#include "tools/ProgramArgs.h"
#include "tools/TerminalSession.h"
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
using test::TerminalSession;

struct ShellTest : ::testing::Test {
    ShellTest() { server.SetCredentials("user", "Pa55word"); }

    std::vector<std::string> Args() const { return test::ProgramArgs(server, {}); }

    size_t Logins() const {
        size_t logins = 0;
        for (const std::string& command : server.Commands()) logins += command.rfind("USER ", 0) == 0;
        return logins;
    }

    FakeFtpServer server;
    LocalDir local;
};

// Lines from a pipe run in turn on one connection with no prompt; a failure is the one-shot form's line, the
// shell goes on, and the exit status is the last failure's. cd moves the remote side, lcd the local one.
TEST_F(ShellTest, PipedLinesRunOnOneLogin) {
    server.AddFile("/a.txt", "alpha");
    server.AddFile("/sub/b.txt", "beta");
    local.Write("commands",
                "ls\n"
                "get missing.txt x\n"
                "\n"
                "cd sub\n"
                "ls\n"
                "lcd '" + local.Path() + "'\n"
                "get b.txt\n"
                "frobnicate\n"
                "put b.txt 'copy of b.txt'\n"
                "ls\n");
    ProgramOptions options;
    options.standardInput = local / "commands";
    const ProgramResult result = RunWirnaftp(Args(), options);

    EXPECT_EQ(result.exitStatus, 2) << result.err;  // the unknown command was the last failure
    EXPECT_EQ(result.out, "a.txt\nsub/\nb.txt\nb.txt\ncopy of b.txt\n");
    EXPECT_TRUE(Contains(result.err, "wirnaftp: get missing.txt: no such file or directory (error 14"));
    EXPECT_TRUE(Contains(result.err, "wirnaftp: unknown command frobnicate"));
    EXPECT_EQ(local.Read("b.txt"), "beta") << result.err;
    EXPECT_EQ(server.ReadFile("/sub/copy of b.txt"), "beta");
    EXPECT_EQ(Logins(), 1u);
    EXPECT_EQ(server.Commands().back(), "QUIT");
}

// A failure that leaves no connection: the next command connects again, says so on one line, and works in
// the directory of the last cd.
TEST_F(ShellTest, TheCommandAfterALostConnectionConnectsAgain) {
    server.AddFile("/a.txt", "alpha");
    server.AddFile("/sub/b.txt", "beta");
    server.OnCommand("RETR", Response::Reply("421 Going down").ThenDrop(), 1);
    local.Write("commands", "cd sub\nget b.txt '" + (local / "b.txt") + "'\nls\nget b.txt '" + (local / "b.txt") + "'\n");
    ProgramOptions options;
    options.standardInput = local / "commands";
    const ProgramResult result = RunWirnaftp(Args(), options);

    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_EQ(result.out, "b.txt\n");
    EXPECT_TRUE(Contains(result.err, "wirnaftp: get b.txt: "));
    EXPECT_TRUE(Contains(result.err, "\nwirnaftp: the connection was lost; connected again to " + server.Url("/").replace(
                                         server.Url("/").find(":Pa55word"), 9, "") + "\n"));
    EXPECT_EQ(local.Read("b.txt"), "beta");
    EXPECT_EQ(Logins(), 2u);
}

// That new connect runs under the properties given (the close before it put the channel's back to their
// defaults), and its time-out reads as the connect's, not as a stalled transfer's.
TEST_F(ShellTest, AConnectAgainThatTimesOutSaysJustThat) {
    server.AddFile("/b.txt", "beta");
    server.OnGreeting(Response::Reply("220 ready"), 1);
    server.OnGreeting(Response::Stall(), 1);
    server.OnCommand("RETR", Response::Reply("421 Going down").ThenDrop(), 1);
    local.Write("commands", "get b.txt '" + (local / "b.txt") + "'\nls\n");
    ProgramOptions options;
    options.standardInput = local / "commands";
    const ProgramResult result = RunWirnaftp({"--set", "DirListUTC=false", "--set", "CnTOut=1", server.Url("/")},
                                             options);

    EXPECT_EQ(result.exitStatus, 1) << result.err;
    std::string shown = server.Url("/");
    shown.erase(shown.find(":Pa55word"), 9);
    EXPECT_TRUE(Contains(result.err, "\nwirnaftp: connecting to " + shown + ": timed out (error 5)\n")) << result.err;
}

// On a terminal: TAB completes a remote name from the listing, Ctrl-C cancels the running transfer and
// not the shell, the next command works (on a new connection, said on one line), and Ctrl-D ends with QUIT.
TEST_F(ShellTest, TerminalSessionCompletesCancelsAndQuits) {
    server.AddFile("/a-rather-long-name.txt", "long");
    server.AddFile("/stuck.bin", std::string(100000, 's'));
    server.AddFile("/spaced name.txt", "blank");
    server.OnCommand("RETR", "stuck.bin", Response::Stall(), 1);
    std::vector<std::string> args = Args();
    TerminalSession shell(args);
    ASSERT_TRUE(shell.WaitForPrompt("wirnaftp> "));
    shell.Type("stat a-ra\t");
    ASSERT_TRUE(shell.WaitFor("stat a-rather-long-name.txt "));
    shell.Type("\r");
    ASSERT_TRUE(shell.WaitForPrompt("wirnaftp> "));
    // A completed name with a blank is escaped, so that it stays one word.
    shell.Type("get sp\t");
    ASSERT_TRUE(shell.WaitFor("get spaced\\ name.txt "));
    shell.Type("'" + (local / "spaced.txt") + "'\r");
    ASSERT_TRUE(shell.WaitForPrompt("wirnaftp> "));
    EXPECT_EQ(local.Read("spaced.txt"), "blank");

    shell.Type("get stuck.bin '" + (local / "stuck.bin") + "'\r");
    ASSERT_TRUE(server.WaitForCommand("RETR stuck.bin"));
    shell.Type("\x03");
    ASSERT_TRUE(shell.WaitFor("wirnaftp: get stuck.bin: cancelled (error 2)"));
    ASSERT_TRUE(shell.WaitForPrompt("wirnaftp> "));
    server.ReleaseStalls();
    shell.Type("ls\r");
    ASSERT_TRUE(shell.WaitFor("wirnaftp: the connection was lost; connected again to "));
    ASSERT_TRUE(shell.WaitFor("a-rather-long-name.txt\r\n"));
    ASSERT_TRUE(shell.WaitForPrompt("wirnaftp> "));
    shell.Type("\x04");
    std::string rest;
    EXPECT_EQ(shell.WaitForExit(rest), 130) << rest;  // the cancelled download was the last failure
    EXPECT_TRUE(server.WaitForClosedConnections(server.ConnectionCount()));
    EXPECT_EQ(server.Commands().back(), "QUIT");
    EXPECT_EQ(Logins(), 2u);
}

}  // namespace
}  // namespace KavriWirna
