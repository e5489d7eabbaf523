// The wirnaftp program end to end against the fake server: failures and their exit statuses, escaped control
// characters, options, listings, several files and trees, Ctrl-C during a stalled download and to a blocked
// pipe, the progress bar, the default time limits, and the FTP dialogue of -v with nothing dropped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "support/FakeFtpServer.h"
#include "tools/LocalDir.h"
#include "tools/ProgramArgs.h"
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

    std::vector<std::string> Args(const std::vector<std::string>& command,
                                  const std::vector<std::string>& options = {}) const {
        return test::ProgramArgs(server, command, options);
    }

    FakeFtpServer server;
    LocalDir local;
};

struct FailureCase {
    std::vector<std::string> command;
    int exitStatus;
    std::string message;
    bool connects;  // false: refused before the password and the login
};

// Every error line has one format, "wirnaftp: COMMAND PATH: what happened (error N[, reply R])"; a usage error
// is one line and a hint, not the whole help; local checks and URL checks come before the login.
TEST_F(ProgramTest, FailuresExitWithTheirStatusAndAMessageAndLeaveNoLocalFile) {
    server.AddFile("/present.txt", "kept");
    local.Write("present.txt", "was here");
    const std::string port = std::to_string(server.Port());
    const std::vector<FailureCase> cases = {
        {{"get", "missing.txt", local / "missing.txt"}, 1, "wirnaftp: get missing.txt: no such file or directory (error 14)\n", true},
        // A failed download keeps the local file it would have replaced.
        {{"get", "missing.txt", local / "present.txt"}, 1, "no such file or directory (error 14", true},
        {{"stat", "missing.txt"}, 1, "wirnaftp: stat missing.txt: no such file or directory (error 14", true},
        {{"rm", "missing.txt"}, 1, "wirnaftp: rm missing.txt: no such file or directory (error 14", true},
        {{"rmdir", "present.txt"}, 1, "wirnaftp: rmdir present.txt: not a directory (error 21", true},
        {{"get", "."}, 1, "wirnaftp: get .: is a directory (use get -r)\n", false},
        {{"put", local / "absent.txt"}, 1, "wirnaftp: put " + (local / "absent.txt") + ": cannot read", false},
        {{"put", local / ".", "x"}, 1, "it is a directory (use put -r)", false},
        {{"get", "present.txt", local / "no/such/dir/x"}, 1, "wirnaftp: get present.txt: cannot write into", false},
        {{"get"}, 2, "wirnaftp: get needs a REMOTE path\nTry 'wirnaftp -h' for help.\n", false},
        {{"ls", "--mode", "3"}, 2, "ls --mode takes 0, 1 or 2, not '3'", false},
        {{"ls", "-x"}, 2, "ls has no option -x", false},
        {{"chmod", "u+x", "present.txt"}, 2, "chmod takes an octal MODE", false},
        {{"frobnicate"}, 2, "wirnaftp: unknown command frobnicate", false},
    };
    for (const FailureCase& failure : cases) {
        SCOPED_TRACE(failure.command.empty() ? "" : failure.command.front() + " " + failure.message);
        const size_t connections = server.ConnectionCount();
        const ProgramResult result = RunWirnaftp(Args(failure.command));
        EXPECT_EQ(result.exitStatus, failure.exitStatus) << result.err;
        EXPECT_TRUE(Contains(result.err, failure.message));
        EXPECT_FALSE(Contains(result.err, "commands:"));
        EXPECT_EQ(server.ConnectionCount() > connections, failure.connects);
    }
    EXPECT_EQ(local.Listing(), "present.txt\n");
    EXPECT_EQ(local.Read("present.txt"), "was here");

    // URLs the program cannot use: told so, and nothing is reached.
    const std::vector<std::pair<std::string, std::string>> urls = {
        {"ftp://user@127.0.0.1:99999/", "the URL's port '99999' is not a number from 1 to 65535"},
        {"ftp://user@127.0.0.1:abc/", "the URL's port 'abc' is not a number from 1 to 65535"},
        {"sftp://user@127.0.0.1:" + port + "/", "URLs of the scheme 'sftp' are not supported"},
    };
    for (const auto& url : urls) {
        const ProgramResult result = RunWirnaftp({url.first, "ls"});
        EXPECT_EQ(result.exitStatus, 2) << result.err;
        EXPECT_TRUE(Contains(result.err, url.second));
    }
    EXPECT_EQ(server.ConnectionCount(), 5u);
}

// A server that accepts and never greets: the time-out is the connect's; no data connection is involved.
// Each failure line says what went wrong where: the server's reason where it says more than the code, the
// remote directory that is missing, the local directory first, a property name the library does not know.
TEST_F(ProgramTest, FailureLinesTellTheTrueCause) {
    local.Write("small.txt", "s");
    server.AddFile("/tree/a.txt", "a");
    const struct {
        const char* verb;  // the command that gets `reply` once
        std::string reply;
        std::vector<std::string> words;
        int exitStatus;
        std::string said;
        const char* notSaid;
    } cases[] = {
        {"PASS", "530 Non-anonymous sessions must use encryption.", Args({"ls"}), 1,
         ": login refused (error 6, reply 530); the server says: Non-anonymous sessions must use encryption.\n",
         "wrong user name or password"},
        {"USER", "421 Please reconnect using TLS security mechanisms", Args({"ls"}), 1,
         ": the server ended the session (error 4, reply 421); the server says: Please reconnect using TLS security mechanisms\n",
         "connection failed"},
        // libcurl sorts a 421 to the transfer command as a time-out; no limit ran out.
        {"RETR", "421 Going down", Args({"get", "tree/a.txt", local / "a.txt"}), 1,
         ": the server ended the session (error 5, reply 421); the server says: Going down\n", "no data for"},
        {nullptr, "", Args({"put", local / "small.txt", "nodir/s.txt"}), 1,
         "wirnaftp: put " + (local / "small.txt") + ": no such file or directory (error 14): the remote directory nodir is not there\n",
         "cannot read"},
        {nullptr, "", Args({"get", "tree/*", local / "pat/"}), 1,
         "wirnaftp: get tree/*: cannot write into " + (local / "pat/") + ": no such directory\n", "is a directory"},
        {nullptr, "", Args({"ls"}, {"--set", "StalTOut=5"}), 2,
         "wirnaftp: --set: no property is called 'StalTOut'; the properties are CnTOut, DirListUTC, FTPS, FastFileExists, "
         "IsPASV, MLSD, OpTOut, PathnameCharacterSet, Port, RenameStyle, Resume, SrvTimeDiff, StallTOut, TLSCAFile, TLSVerify, "
         "XfrTyp\n",
         "connecting"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        if (c.verb) server.OnCommand(c.verb, Response::Reply(c.reply), 1);
        const size_t connections = server.ConnectionCount();
        const ProgramResult result = RunWirnaftp(c.words);
        EXPECT_EQ(result.exitStatus, c.exitStatus) << result.err;
        EXPECT_TRUE(Contains(result.err, c.said));
        EXPECT_FALSE(Contains(result.err, c.notSaid));
        if (c.exitStatus == 2) {
            EXPECT_EQ(server.ConnectionCount(), connections);
        }
    }
    EXPECT_EQ(local.Listing(), "small.txt\n");
}

TEST_F(ProgramTest, AConnectTimeOutSaysJustThat) {
    server.OnGreeting(Response::Stall());
    const ProgramResult result = RunWirnaftp(Args({"ls"}, {"--set", "CnTOut=1"}));

    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_TRUE(Contains(result.err, ": timed out (error 5)\n"));
    EXPECT_FALSE(Contains(result.err, "data connection"));
}

// A TLS failure's line says what failed and what to do about it.
TEST_F(ProgramTest, TlsFailuresSayWhatToDo) {
    server.OnCommand("AUTH", Response::Reply("500 AUTH not understood"));
    const struct {
        std::vector<std::string> words;
        const char* said;
    } cases[] = {
        {{"--tls", server.Url("/"), "ls"}, "the server offers no TLS; use it without --tls only on a network you trust"},
        {{"ftps://user@127.0.0.1:" + std::to_string(server.Port()) + "/", "ls"},
         "check that the server speaks TLS on this port"},
    };
    for (const auto& c : cases) {
        const ProgramResult result = RunWirnaftp(c.words, {{std::string("WIRNAFTP_PASSWORD=") + kPassword}});
        EXPECT_EQ(result.exitStatus, 1) << result.err;
        EXPECT_TRUE(Contains(result.err, "(error 4")) << result.err;
        EXPECT_TRUE(Contains(result.err, c.said));
    }

    // TLS on the control connection, but no protection of the data connections.
    FakeFtpServer tlsServer;
    tlsServer.SetCredentials("user", kPassword);
    tlsServer.EnableTls();
    tlsServer.OnCommand("PROT", Response::Reply("534 Request denied for policy reasons."));
    const ProgramResult result = RunWirnaftp({"--tls", "--insecure", tlsServer.Url("/"), "ls"});
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_TRUE(Contains(result.err, "the server protects no data connection; use it without --tls only"));
}

// A hostile server's names and replies reach the terminal with their control characters escaped, the
// bidirectional controls that reorder what a terminal shows among them.
TEST_F(ProgramTest, ControlCharactersFromTheServerAreEscaped) {
    server.OnGreeting(Response::Reply("220 Hello\x1b[2J\x07 there \xe2\x80\xae"));
    server.SetListing("/", "-rw-r--r--   1 u  g  5 Nov 14 10:00 evil\x1b]0;owned\x07name\r\n"
                           "-rw-r--r--   1 u  g  5 Nov 14 10:00 txt.\xe2\x80\xae" "exe\xd8\x9c\xe2\x81\xa6\xe2\x81\xa9\xe2\x80\x8f\r\n"
                           "-rw-r--r--   1 u  g  5 Nov 14 10:00 caf\xc3\xa9 \xe2\x80\x94 \xe2\x81\xaa\r\n");
    const ProgramResult result = RunWirnaftp(Args({"ls", "-l"}, {"-v"}));

    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(Contains(result.out, "evil\\x1b]0;owned\\x07name\n"));
    EXPECT_TRUE(Contains(result.out, "txt.\\u202eexe\\u061c\\u2066\\u2069\\u200f\n"));
    // Other text, U+2014 and U+206A (next to the controls) among it, stays as it is.
    EXPECT_TRUE(Contains(result.out, "caf\xc3\xa9 \xe2\x80\x94 \xe2\x81\xaa\n"));
    EXPECT_TRUE(Contains(result.err, "220 Hello\\x1b[2J\\x07 there \\u202e"));
    for (const char* control : {"\x1b", "\x07", "\xe2\x80\xae"})
        EXPECT_FALSE(Contains(result.out + result.err, control));
}

// A server that echoes the password in a reply: neither the dialogue nor the error line shows it.
TEST_F(ProgramTest, APasswordEchoedByTheServerIsHidden) {
    server.OnCommand("PASS", Response::Reply(std::string("530 Login incorrect for ") + kPassword + " (" + kPassword + ")"));
    const ProgramResult result = RunWirnaftp({"-v", server.Url("/"), "ls"},
                                             {{std::string("WIRNAFTP_PASSWORD=") + kPassword}});
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_TRUE(Contains(result.err, "530 Login incorrect for *** (***)"));
    EXPECT_FALSE(Contains(result.out + result.err, kPassword));
}

// Options before, between and after the URL and the command, "--" before a name that looks like one, and
// props with no URL at all.
TEST_F(ProgramTest, OptionsGoAnywhereBeforeTheEndMark) {
    server.AddFile("/-v", "odd name");
    const ProgramResult late = RunWirnaftp({server.Url("/"), "rm", "--set", "DirListUTC=false", "-v", "--", "-v"});
    EXPECT_EQ(late.exitStatus, 0) << late.err;
    EXPECT_TRUE(Contains(late.err, " > DELE -v\n"));
    EXPECT_FALSE(server.Exists("/-v"));

    const ProgramResult props = RunWirnaftp({"props", "--set", "CnTOut=7"});
    EXPECT_EQ(props.exitStatus, 0) << props.err;
    EXPECT_TRUE(Contains(props.out, "protocol: FTP\nCnTOut=7\n"));
}

TEST_F(ProgramTest, LongListingsShowOnlyWhatTheListingGave) {
    server.SetListing("/", "-rw-r--r--   1 u  g  5 Nov 14  2022 old.txt\r\n"
                           "-rw-r--r--   1 u  g  7 Nov 14 10:30 new.txt\r\n");
    const ProgramResult dated = RunWirnaftp(Args({"ls", "-l"}));
    EXPECT_EQ(dated.exitStatus, 0) << dated.err;
    EXPECT_TRUE(Contains(dated.out, "-rw-r--r--            5  2022-11-14               old.txt\n"));
    EXPECT_TRUE(Contains(dated.out, " 10:30:00 UTC  new.txt\n"));

    server.AddFile("/plain/b.txt", "b");
    server.AddFile("/plain/a.txt", "a");
    const ProgramResult names = RunWirnaftp(Args({"ls", "-l", "--mode", "0", "plain"}));
    EXPECT_EQ(names.exitStatus, 0) << names.err;
    EXPECT_EQ(names.out, "a.txt\nb.txt\n");
}

// get and put of several names, of remote patterns, into a directory; one file's failure does not stop the
// others and is reported at the end with exit status 1.
TEST_F(ProgramTest, SeveralFilesAndPatterns) {
    server.AddFile("/logs/a.log", "A");
    server.AddFile("/logs/b.log", "BB");
    server.AddFile("/logs/.hidden.log", "H");
    server.AddFile("/logs/c.txt", "C");
    const ProgramResult pattern = RunWirnaftp(Args({"get", "logs/*.log", local.Path()}));
    EXPECT_EQ(pattern.exitStatus, 0) << pattern.err;
    EXPECT_EQ(local.Listing(), "a.log\nb.log\n");

    const ProgramResult partly = RunWirnaftp(Args({"get", "logs/c.txt", "logs/gone.txt", "logs/*.zip", local.Path()}));
    EXPECT_EQ(partly.exitStatus, 1) << partly.err;
    EXPECT_EQ(local.Read("c.txt"), "C");
    EXPECT_TRUE(Contains(partly.err, "wirnaftp: get logs/gone.txt: no such file or directory (error 14"));
    EXPECT_TRUE(Contains(partly.err, "wirnaftp: get logs/*.zip: no remote name matches\n"));
    EXPECT_TRUE(Contains(partly.err, "wirnaftp: get: 2 failures, 1 file copied\n"));

    server.AddDirectory("/in");
    const ProgramResult three = RunWirnaftp(Args({"put", local / "a.log", local / "b.log", local / "c.txt", "in/"}));
    EXPECT_EQ(three.exitStatus, 0) << three.err;
    EXPECT_EQ(server.ReadFile("/in/b.log"), "BB");
    EXPECT_EQ(server.ReadFile("/in/c.txt"), "C");
    const ProgramResult here = RunWirnaftp(Args({"put", local / "a.log", local / "b.log", local / "c.txt"}));
    EXPECT_EQ(here.exitStatus, 0) << here.err;
    EXPECT_EQ(server.ReadFile("/a.log"), "A");
}

// Names starting with "." are files like any other, on a server whose plain LIST leaves them out: a tree
// copy and a pattern starting with "." take them; ls shows them with -a.
TEST_F(ProgramTest, DotFilesAreCopiedAndListedWithA) {
    server.Play(test::Quirk::DotFilesHidden);
    server.AddFile("/tree/.hidden.txt", "H");
    server.AddFile("/tree/.config/deep.txt", "D");
    server.AddFile("/tree/a.txt", "A");
    const ProgramResult tree = RunWirnaftp(Args({"get", "-r", "tree", local / "copy"}));
    EXPECT_EQ(tree.exitStatus, 0) << tree.err;
    EXPECT_EQ(local.Read("copy/.hidden.txt"), "H");
    EXPECT_EQ(local.Read("copy/.config/deep.txt"), "D");
    EXPECT_EQ(local.Read("copy/a.txt"), "A");

    std::filesystem::create_directory(local / "dots");
    const ProgramResult pattern = RunWirnaftp(Args({"get", "tree/.h*", local / "dots"}));
    EXPECT_EQ(pattern.exitStatus, 0) << pattern.err;
    EXPECT_EQ(local.Read("dots/.hidden.txt"), "H");

    const ProgramResult plain = RunWirnaftp(Args({"ls", "tree"}));
    EXPECT_EQ(plain.out, "a.txt\n");
    const ProgramResult all = RunWirnaftp(Args({"ls", "-a", "tree"}));
    EXPECT_EQ(all.out, ".config/\n.hidden.txt\na.txt\n");
}

// A tree from a hostile server: names that are no plain file name are not written anywhere.
TEST_F(ProgramTest, RecursiveGetKeepsHostileNamesOutOfTheLocalTree) {
    server.AddFile("/tree/top.txt", "T");
    server.AddFile("/tree/sub/deep.txt", "D");
    server.SetListing("/tree/sub", "-rw-r--r--   1 u  g  1 Nov 14 10:00 deep.txt\r\n"
                                   "-rw-r--r--   1 u  g  1 Nov 14 10:00 ../../escaped.txt\r\n");
    const ProgramResult result = RunWirnaftp(Args({"get", "-r", "tree", local / "copy"}));

    // The library drops the entry from the listing and says so, so the copy is complete without it.
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(Contains(result.err, "wirnaftp: get tree/sub: 1 listing entries with unsafe names dropped\n"));
    EXPECT_EQ(local.Read("copy/top.txt"), "T");
    EXPECT_EQ(local.Read("copy/sub/deep.txt"), "D");
    EXPECT_EQ(local.Listing(), "copy\n");
}

// Links already in the destination: one to a directory is reported, never entered; one to a file, or where
// the part file goes, is replaced, never written through. Nothing outside the destination changes.
TEST_F(ProgramTest, RecursiveGetNeverWritesThroughALocalLink) {
    server.AddFile("/tree/loop/x.txt", "X");
    server.AddFile("/tree/loop/sub/y.txt", "Y");
    server.AddFile("/tree/file.txt", "F");
    server.AddFile("/tree/a.txt", "A");
    LocalDir outside;
    outside.Write("victim.txt", "untouched");
    outside.Write("part-victim", "untouched");
    std::filesystem::create_directory(local / "dst");
    std::filesystem::create_directory_symlink(outside.Path(), local / "dst/loop");
    std::filesystem::create_symlink(outside / "victim.txt", local / "dst/file.txt");
    std::filesystem::create_symlink(outside / "part-victim", local / "dst/a.txt.wirnaftp-part");

    const ProgramResult result = RunWirnaftp(Args({"get", "-r", "tree", local / "dst"}));
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_TRUE(Contains(result.err, "wirnaftp: get tree/loop: cannot write into " + (local / "dst/loop") +
                                         ": a link, not followed\n"));
    EXPECT_TRUE(Contains(result.err, "wirnaftp: get: 1 failure, 2 files copied\n"));
    EXPECT_EQ(outside.Listing(), "part-victim\nvictim.txt\n");
    EXPECT_EQ(outside.Read("victim.txt"), "untouched");
    EXPECT_EQ(outside.Read("part-victim"), "untouched");
    EXPECT_FALSE(std::filesystem::is_symlink(local / "dst/file.txt"));
    EXPECT_EQ(local.Read("dst/file.txt"), "F");
    EXPECT_EQ(local.Read("dst/a.txt"), "A");

    // Several files into the destination: the same.
    std::filesystem::remove(local / "dst/file.txt");
    std::filesystem::create_symlink(outside / "victim.txt", local / "dst/file.txt");
    const ProgramResult several = RunWirnaftp(Args({"get", "tree/*.txt", local / "dst"}));
    EXPECT_EQ(several.exitStatus, 0) << several.err;
    EXPECT_EQ(outside.Read("victim.txt"), "untouched");
    EXPECT_EQ(local.Read("dst/file.txt"), "F");
}

// A link to a remote directory is left out with one line, not a failure, unless -L follows it; -L enters no
// directory twice, known by the path the server reports after entering it.
TEST_F(ProgramTest, RecursiveGetFollowsRemoteLinksOnlyWhenAsked) {
    server.Play(test::Quirk::PhysicalDirectory);
    server.AddFile("/tree/a.txt", "A");
    server.AddFile("/elsewhere/e.txt", "E");
    server.AddLink("/tree/out", "/elsewhere");
    server.AddLink("/tree/loop", ".");
    const ProgramResult plain = RunWirnaftp(Args({"get", "-r", "tree", local / "plain"}));
    EXPECT_EQ(plain.exitStatus, 0) << plain.err;
    for (const char* link : {"loop", "out"})
        EXPECT_TRUE(Contains(plain.err, std::string("wirnaftp: get tree/") + link +
                                            ": a link to a directory, not followed (get -r -L follows links)\n"));
    EXPECT_EQ(local.Read("plain/a.txt"), "A");
    EXPECT_FALSE(std::filesystem::exists(local / "plain/out"));

    const ProgramResult followed = RunWirnaftp(Args({"get", "-r", "-L", "tree", local / "followed"}));
    EXPECT_EQ(followed.exitStatus, 0) << followed.err;
    EXPECT_EQ(local.Read("followed/out/e.txt"), "E");
    EXPECT_FALSE(std::filesystem::exists(local / "followed/loop"));
    EXPECT_TRUE(Contains(followed.err, "wirnaftp: get tree/loop: a link to a directory copied already, not copied again\n"));
}

// The destination is opened once: a link put in its place during the copy takes none of the files after it.
TEST_F(ProgramTest, RecursiveGetKeepsToTheDestinationItOpened) {
    server.AddFile("/tree/a.txt", "A");
    server.AddFile("/tree/sub/b.txt", "B");
    server.OnCommand("RETR", "a.txt", Response::Stall(), 1);
    LocalDir outside;
    WirnaftpProcess program(Args({"get", "-r", "tree", local / "dst"}));
    ASSERT_TRUE(server.WaitForCommand("RETR a.txt"));
    std::filesystem::rename(local / "dst", local / "opened");
    std::filesystem::create_directory_symlink(outside.Path(), local / "dst");
    server.ReleaseStalls();
    const ProgramResult result = program.Wait();

    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(local.Read("opened/a.txt"), "A");
    EXPECT_EQ(local.Read("opened/sub/b.txt"), "B");
    EXPECT_EQ(outside.Listing(), "");
}

// A tree upload leaves out links, one line each, unless -L follows them; -L enters no directory twice.
TEST_F(ProgramTest, RecursivePutSkipsLinksUnlessAskedToFollowThem) {
    LocalDir outside;
    outside.Write("secret.txt", "key");
    std::filesystem::create_directory(outside / "dir");
    outside.Write("dir/f.txt", "f");
    std::filesystem::create_directory(local / "tree");
    local.Write("tree/real.txt", "real");
    std::filesystem::create_symlink(outside / "secret.txt", local / "tree/key.txt");
    std::filesystem::create_directory_symlink(outside / "dir", local / "tree/dirlink");
    std::filesystem::create_directory_symlink(".", local / "tree/loop");

    const ProgramResult plain = RunWirnaftp(Args({"put", "-r", local / "tree", "up"}));
    EXPECT_EQ(plain.exitStatus, 0) << plain.err;
    for (const char* link : {"key.txt", "dirlink", "loop"})
        EXPECT_TRUE(Contains(plain.err, "wirnaftp: put " + (local / "tree/") + link +
                                            ": a link, not copied (put -r -L follows links)\n"));
    EXPECT_EQ(server.ReadFile("/up/real.txt"), "real");
    EXPECT_FALSE(server.Exists("/up/key.txt"));
    EXPECT_FALSE(server.Exists("/up/dirlink"));

    const ProgramResult followed = RunWirnaftp(Args({"put", "-r", "-L", local / "tree", "followed"}));
    EXPECT_EQ(followed.exitStatus, 0) << followed.err;
    EXPECT_EQ(server.ReadFile("/followed/key.txt"), "key");
    EXPECT_EQ(server.ReadFile("/followed/dirlink/f.txt"), "f");
    EXPECT_FALSE(server.Exists("/followed/loop"));
    EXPECT_TRUE(Contains(followed.err, "wirnaftp: put " + (local / "tree/loop") +
                                           ": a link to a directory copied already, not copied again\n"));
}

// A name with a control character cannot go into a transfer's URL: that file fails, the tree copy goes on.
TEST_F(ProgramTest, ANameWithAControlCharacterFailsAloneInATreeCopy) {
    server.AddFile("/tree/tab\there.txt", "T");
    server.AddFile("/tree/esc\x1bhere.txt", "E");
    server.AddFile("/tree/plain.txt", "P");
    const ProgramResult result = RunWirnaftp(Args({"get", "-r", "tree", local / "copy"}, {"-P", "1"}));

    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_TRUE(Contains(result.err, "wirnaftp: get tree/tab\\there.txt: the name holds a control character (error 23)\n"));
    EXPECT_TRUE(Contains(result.err, "wirnaftp: get tree/esc\\x1bhere.txt: the name holds a control character (error 23)\n"));
    EXPECT_TRUE(Contains(result.err, "wirnaftp: get: 2 failures, 1 file copied\n"));
    EXPECT_EQ(local.Read("copy/plain.txt"), "P");
    EXPECT_EQ(server.ConnectionCount(), 1u);
}

// mkdir -p, rm -r (depth first, going on past a refusal), cat, get --no-clobber and --version.
TEST_F(ProgramTest, EverydayCommands) {
    const auto run = [&](const std::vector<std::string>& command, int exitStatus) {
        const ProgramResult result = RunWirnaftp(Args(command));
        EXPECT_EQ(result.exitStatus, exitStatus) << command[0] << "\n" << result.err;
        return result;
    };
    run({"mkdir", "-p", "a/b/c"}, 0);
    EXPECT_TRUE(server.Exists("/a/b/c"));
    run({"mkdir", "-p", "a/b/c/"}, 0);
    EXPECT_TRUE(Contains(run({"mkdir", "a"}, 1).err, "wirnaftp: mkdir a: the target already exists (error 13"));

    server.AddFile("/a/b/c/f.txt", "f");
    server.AddFile("/a/.dot", "d");
    server.AddFile("/a/kept.txt", "k");
    server.OnCommand("DELE", "kept.txt", Response::Reply("550 Permission denied."));
    const ProgramResult refused = run({"rm", "-r", "a"}, 1);
    EXPECT_TRUE(Contains(refused.err, "wirnaftp: rm a/kept.txt: access denied (error 16"));
    EXPECT_TRUE(Contains(refused.err, "wirnaftp: rm a: directory not empty (error 20"));
    EXPECT_TRUE(Contains(refused.err, "wirnaftp: rm: 2 failures, 2 files removed\n"));
    EXPECT_FALSE(server.Exists("/a/b"));
    EXPECT_FALSE(server.Exists("/a/.dot"));
    EXPECT_EQ(server.ReadFile("/a/kept.txt"), "k");

    EXPECT_EQ(run({"cat", "a/kept.txt"}, 0).out, "k");

    server.AddFile("/a/new.txt", "new");
    local.Write("kept.txt", "local");
    const ProgramResult noClobber = run({"get", "--no-clobber", "a/kept.txt", "a/new.txt", local.Path()}, 0);
    EXPECT_TRUE(Contains(noClobber.err, "wirnaftp: get a/kept.txt: is there already, not replaced (--no-clobber)\n"));
    EXPECT_EQ(local.Read("kept.txt"), "local");
    EXPECT_EQ(local.Read("new.txt"), "new");

    const ProgramResult version = RunWirnaftp({"--version"});
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_EQ(version.out.rfind("wirnaftp ", 0), 0u) << version.out;
}

// ~/.netrc gives the login for its machine: the user and the password, or the password of the URL's user; a
// password in the URL or in the variable wins; a file others may read is not used.
TEST_F(ProgramTest, NetrcGivesTheLogin) {
    const std::string port = std::to_string(server.Port());
    local.Write(".netrc", "machine other.example login someone password elsewhere\n"
                          "macdef init\ncd /\n\n"
                          "machine 127.0.0.1 login user password \"" + std::string(kPassword) + "\"\n"
                          "default login anonymous password guest\n");
    ASSERT_EQ(chmod((local / ".netrc").c_str(), 0600), 0);
    const auto run = [&](const std::string& url, std::vector<std::string> environment) {
        environment.push_back("HOME=" + local.Path());
        return RunWirnaftp({url, "pwd"}, {environment});
    };
    const std::string bare = "ftp://127.0.0.1:" + port + "/";
    const std::string withUser = "ftp://user@127.0.0.1:" + port + "/";
    EXPECT_EQ(run(bare, {}).exitStatus, 0);
    EXPECT_EQ(run(withUser, {}).exitStatus, 0);
    EXPECT_EQ(run("ftp://user:wrong@127.0.0.1:" + port + "/", {}).exitStatus, 1);
    EXPECT_EQ(run(withUser, {"WIRNAFTP_PASSWORD=wrong"}).exitStatus, 1);
    std::vector<std::string> logins;
    for (const std::string& command : server.Commands())
        if (command.rfind("USER ", 0) == 0) logins.push_back(command);
    EXPECT_EQ(logins, std::vector<std::string>(4, "USER user"));

    ASSERT_EQ(chmod((local / ".netrc").c_str(), 0644), 0);
    const ProgramResult open = run(bare, {});
    EXPECT_EQ(open.exitStatus, 1) << open.err;
    EXPECT_TRUE(Contains(open.err, "wirnaftp: " + (local / ".netrc") + ": others may read it, so it is not used"));
    EXPECT_TRUE(Contains(server.ConnectionCommands(server.ConnectionCount() - 1).front(), "USER anonymous"));
}

TEST_F(ProgramTest, CtrlCDuringAStalledDownloadCancelsItAndExitsWith130) {
    server.AddFile("/stuck.bin", std::string(100000, 's'));
    server.OnCommand("RETR", Response::Stall());
    WirnaftpProcess program(Args({"get", "stuck.bin", local / "stuck.bin"}));
    ASSERT_TRUE(server.WaitForCommand("RETR stuck.bin"));
    program.Signal(SIGINT);
    const ProgramResult result = program.Wait();

    EXPECT_EQ(result.exitStatus, 130) << result.err;
    EXPECT_TRUE(Contains(result.err, "wirnaftp: get stuck.bin: cancelled (error 2)"));
    EXPECT_EQ(local.Listing(), "");
}

// The first Ctrl-C stops a download to a pipe that nobody reads, without waiting for the reader.
TEST_F(ProgramTest, CtrlCStopsADownloadToABlockedPipe) {
    server.AddFile("/big.bin", std::string(4 * 1024 * 1024, 'b'));
    ProgramOptions options;
    options.leaveOutputUnread = true;
    WirnaftpProcess program(Args({"get", "big.bin", "-"}), options);
    ASSERT_TRUE(program.WaitForFullOutputPipe());
    program.Signal(SIGINT);
    const ProgramResult result = program.Wait();

    EXPECT_EQ(result.exitStatus, 130) << result.err;
    EXPECT_TRUE(Contains(result.err, "wirnaftp: get big.bin: cancelled (error 2)"));
}

// A data connection that never moves a byte fails after the stall time-out, with no limit on the operation.
TEST_F(ProgramTest, AStalledDataConnectionTimesOut) {
    server.AddFile("/stuck.bin", "never sent");
    server.OnCommand("PASV", Response::FailData(Response::DataFault::NeverAccept));
    server.OnCommand("EPSV", Response::FailData(Response::DataFault::NeverAccept));
    const ProgramResult result = RunWirnaftp(Args({"get", "stuck.bin", local / "stuck.bin"}, {"--set", "StallTOut=1"}));

    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_TRUE(Contains(result.err, "wirnaftp: get stuck.bin: timed out"));
    EXPECT_EQ(local.Listing(), "");

    // A transfer that stops moving says for how long nothing came.
    server.AddFile("/halts.bin", std::string(200000, 'h'));
    server.OnCommand("RETR", Response::StallAfter(50000));
    const ProgramResult halted = RunWirnaftp(Args({"get", "halts.bin", local / "halts.bin"}, {"--set", "StallTOut=1"}));
    EXPECT_EQ(halted.exitStatus, 1) << halted.err;
    EXPECT_TRUE(Contains(halted.err, "wirnaftp: get halts.bin: timed out: no data for 1 s (error 5"));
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

// Every state of the bar, split at "\r", fits a narrow terminal; several files on one connection show their
// number and name.
TEST_F(ProgramTest, ProgressBarFitsANarrowTerminalAndNamesTheFile) {
    server.AddFile("/a-rather-long-file-name-for-a-narrow-terminal.bin", std::string(200 * 1024, 'a'));
    server.AddFile("/b.bin", std::string(100 * 1024, 'b'));
    ProgramOptions options;
    options.stderrOnTerminal = true;
    options.terminalColumns = 40;
    const ProgramResult result = RunWirnaftp(
        Args({"get", "a-rather-long-file-name-for-a-narrow-terminal.bin", "b.bin", local.Path()}, {"-P", "1"}), options);
    ASSERT_EQ(result.exitStatus, 0) << result.err;

    std::string text = result.err;
    for (const std::string erase : {"\x1b[K", "\n"})
        for (size_t at; (at = text.find(erase)) != std::string::npos;) text.replace(at, erase.size(), "\r");
    std::istringstream states(text);
    for (std::string state; std::getline(states, state, '\r');) EXPECT_LE(state.size(), 39u) << state;
    EXPECT_TRUE(Contains(result.err, "[2/2] b.bin"));
    EXPECT_TRUE(Contains(result.err, "[1/2] ...or-a-narrow-terminal.bin  100%"));
}

// An upload from a pipe has no known total: the bar shows the amount and the rate.
TEST_F(ProgramTest, ProgressOfAnUploadFromAPipe) {
    const std::string fifo = local / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << std::string(300 * 1024, 'u'); });
    ProgramOptions options;
    options.stderrOnTerminal = true;
    options.standardInput = fifo;
    const ProgramResult result = RunWirnaftp(Args({"put", "-", "piped.bin"}), options);
    writer.join();

    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(server.ReadFile("/piped.bin"), std::string(300 * 1024, 'u'));
    EXPECT_TRUE(Contains(result.err, "300.0 KiB  "));
    EXPECT_TRUE(Contains(result.err, "/s"));
    EXPECT_FALSE(Contains(result.err, " / "));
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
