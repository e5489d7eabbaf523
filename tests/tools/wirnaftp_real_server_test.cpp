// The wirnaftp program end to end against vsftpd: a wrong password, and a round trip with the password taken
// from WIRNAFTP_PASSWORD (with -v, in neither case does the password appear in the output); a directory tree
// copied there and back, remote links followed with -L; and on every server, in clear and over TLS, the tree
// commands with dotfiles and links, and mirrors both ways with their times kept.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/RealFtpServer.h"
#include "tools/LocalDir.h"
#include "tools/TerminalSession.h"
#include "tools/WirnaftpProcess.h"

namespace KavriWirna {
namespace {

using test::Contains;
using test::LocalDir;
using test::ProgramOptions;
using test::ProgramResult;
using test::RealFtpServer;
using test::RunWirnaftp;

constexpr char kPassword[] = "Qx7-Distinctive-Secret";
constexpr char kWrongPassword[] = "Wr0ng-Distinctive-Guess";

class ProgramOnVsftpd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (RealFtpServer::Available(RealFtpServer::Kind::Vsftpd))
            server_ = std::make_unique<RealFtpServer>(RealFtpServer::Kind::Vsftpd, RealFtpServer::Options{kPassword});
    }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override { WIRNAFTP_REQUIRE_REAL_FTP_SERVER(RealFtpServer::Kind::Vsftpd); }

    // "ftp://<user>@127.0.0.1:<port>/": the URL without a password.
    static std::string UrlWithoutPassword() {
        return "ftp://" + server_->User() + "@127.0.0.1:" + std::to_string(server_->Port()) + "/";
    }

    static std::unique_ptr<RealFtpServer> server_;
    LocalDir local;
};

std::unique_ptr<RealFtpServer> ProgramOnVsftpd::server_;

TEST_F(ProgramOnVsftpd, WrongPasswordIsRefusedWithoutShowingIt) {
    const ProgramResult result = RunWirnaftp({"-v", server_->UrlWithPassword(kWrongPassword), "ls"});

    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_TRUE(Contains(result.err, "wirnaftp: connecting to " + UrlWithoutPassword() +
                                         ": login refused (error 6, reply 530); the server says: Login incorrect.\n"));
    EXPECT_TRUE(Contains(result.err, " > PASS\n"));
    EXPECT_FALSE(Contains(result.out + result.err, kWrongPassword));
}

TEST_F(ProgramOnVsftpd, RoundTripWithThePasswordFromTheEnvironment) {
    const std::string content(2 * 1024 * 1024 + 17, 'r');
    local.Write("upload.bin", content);
    ProgramOptions options;
    options.environment = {std::string("WIRNAFTP_PASSWORD=") + kPassword};
    const auto run = [&](std::vector<std::string> command) {
        command.insert(command.begin(), {"-v", UrlWithoutPassword()});
        const ProgramResult result = RunWirnaftp(command, options);
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_FALSE(Contains(result.out + result.err, kPassword));
        return result;
    };

    run({"put", local / "upload.bin", "stored.bin"});
    EXPECT_EQ(server_->ReadFile("stored.bin"), content);
    run({"get", "stored.bin", local / "download.bin"});
    EXPECT_EQ(local.Read("download.bin"), content);
    EXPECT_TRUE(Contains(run({"stat", "stored.bin"}).out, "size:        2097169 bytes\n"));
    run({"rm", "stored.bin"});
    EXPECT_EQ(server_->ReadFile("stored.bin"), std::nullopt);
}

// What a broken transfer left, a part file here or a shorter file there, is finished with -c.
TEST_F(ProgramOnVsftpd, GetDashCAndPutDashCFinishPartialFiles) {
    std::string content(3 * 1024 * 1024 + 5, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
    server_->PutFile("whole.bin", content);
    local.Write("whole.bin.wirnaftp-part", content.substr(0, 1234567));
    ProgramResult result = RunWirnaftp({"-v", server_->Url("/"), "get", "-c", "whole.bin", local / "whole.bin"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(Contains(result.err, " > REST 1234567\n")) << result.err;
    EXPECT_EQ(local.Read("whole.bin"), content);
    EXPECT_EQ(local.Read("whole.bin.wirnaftp-part"), std::nullopt);

    server_->PutFile("sent.bin", content.substr(0, 2000001));
    result = RunWirnaftp({"-v", server_->Url("/"), "put", "-c", local / "whole.bin", "sent.bin"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(Contains(result.err, " > APPE sent.bin\n")) << result.err;
    EXPECT_EQ(server_->ReadFile("sent.bin"), content);
}

// --tls asks for TLS; the certificate is verified against --cacert, or not at all with --insecure; a
// failed verification says what to do.
TEST(ProgramOverTls, VerifiesTheCertificateAgainstTheGivenCa) {
    WIRNAFTP_REQUIRE_REAL_FTP_SERVER(RealFtpServer::Kind::Vsftpd, RealFtpServer::Tls::Explicit);
    RealFtpServer server(RealFtpServer::Kind::Vsftpd, RealFtpServer::Options{kPassword, RealFtpServer::Tls::Explicit});
    const struct {
        std::vector<std::string> options;
        int exitStatus;
        const char* said;
    } cases[] = {
        {{"--tls", "--cacert", server.CaFile()}, 0, ""},
        {{"--tls", "--insecure"}, 0, ""},
        {{"--tls"}, 1, "pass the CA that signed the server's certificate with --cacert FILE"},
        {{"--tls", "--cacert", server.OtherCaFile()}, 1, "--cacert FILE"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words = c.options;
        words.insert(words.end(), {server.Url("/"), "ls"});
        const ProgramResult result = RunWirnaftp(words);
        EXPECT_EQ(result.exitStatus, c.exitStatus) << words[1] << "\n" << result.err;
        EXPECT_TRUE(Contains(result.err, c.said)) << result.err;
    }
}

// A checksum of every file below `root`, by path relative to it; directories as "dir/" with no checksum.
std::map<std::string, std::string> TreeChecksums(const std::filesystem::path& root) {
    std::map<std::string, std::string> sums;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string relative = entry.path().lexically_relative(root).generic_string();
        if (entry.is_directory()) {
            sums[relative + "/"] = "";
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        sums[relative] = std::to_string(std::hash<std::string>()(content.str())) + " " +
                         std::to_string(content.str().size());
    }
    return sums;
}

// put -r makes the remote tree, empty directories and all; get -r brings back the same files, byte for byte,
// those whose names start with "." too (which vsftpd's plain LIST leaves out).
TEST_F(ProgramOnVsftpd, RecursiveRoundTrip) {
    local.Write("big.bin", std::string(3 * 1024 * 1024 + 5, 'g'));
    std::filesystem::create_directories(local / "tree/sub/deeper");
    std::filesystem::create_directories(local / "tree/empty");
    local.Write("tree/top.txt", "top");
    local.Write("tree/sub/zero.bin", "");
    local.Write("tree/sub/deeper/big.bin", *local.Read("big.bin"));
    local.Write("tree/sub/deeper/name with spaces #1.txt", "spaces");
    local.Write("tree/.hidden.txt", "hidden");
    local.Write("tree/sub/.profile", "dot");

    const ProgramResult put = RunWirnaftp({server_->Url("/"), "put", "-r", local / "tree", "copied"});
    ASSERT_EQ(put.exitStatus, 0) << put.err;
    EXPECT_EQ(server_->ReadFile("copied/sub/deeper/name with spaces #1.txt"), "spaces");
    const ProgramResult get = RunWirnaftp({server_->Url("/"), "get", "-r", "copied", local / "back"});
    ASSERT_EQ(get.exitStatus, 0) << get.err;

    const auto sent = TreeChecksums(local / "tree");
    EXPECT_EQ(sent.size(), 9u);  // three directories, six files
    EXPECT_EQ(TreeChecksums(server_->RootDir() + "/copied"), sent);
    EXPECT_EQ(TreeChecksums(local / "back"), sent);
}

// get -r -L follows links to directories on the server and enters none twice: vsftpd reports the directory a
// link leads to after CWD.
TEST_F(ProgramOnVsftpd, RecursiveGetFollowsLinksIntoNoDirectoryTwice) {
    const std::filesystem::path root = server_->RootDir();
    std::filesystem::create_directories(root / "linked");
    std::filesystem::create_directories(root / "target");
    std::ofstream(root / "linked/a.txt") << "a";
    std::ofstream(root / "target/t.txt") << "t";
    std::filesystem::create_directory_symlink(".", root / "linked/loop");
    std::filesystem::create_directory_symlink("../target", root / "linked/out");

    const ProgramResult result = RunWirnaftp({server_->Url("/"), "get", "-r", "-L", "linked", local / "copy"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(local.Read("copy/a.txt"), "a");
    EXPECT_EQ(local.Read("copy/out/t.txt"), "t");
    EXPECT_FALSE(std::filesystem::exists(local / "copy/loop"));
    EXPECT_TRUE(Contains(result.err, "linked/loop: a link to a directory copied already, not copied again"));
}

// The tree commands on every server, in clear and over TLS: a tree with dotfiles and links goes up (the links
// left out) and comes back the same; mkdir -p, cat and rm -r.
class ProgramOnEveryServer : public ::testing::TestWithParam<test::ServerSetup> {
protected:
    static void TearDownTestSuite() { servers.Clear(); }
    void SetUp() override {
        WIRNAFTP_REQUIRE_REAL_FTP_SERVER(GetParam().kind, GetParam().tls);
        server = &servers.Get(GetParam());
    }
    ProgramResult Run(const std::vector<std::string>& command) const {
        std::vector<std::string> words;
        for (const auto& property : server->ChannelProperties()) words.insert(words.end(), {"--set", property.first + "=" + property.second});
        words.push_back(server->Url("/"));
        words.insert(words.end(), command.begin(), command.end());
        return RunWirnaftp(words);
    }

    static test::SuiteServers servers;
    RealFtpServer* server = nullptr;
    LocalDir local;
};

test::SuiteServers ProgramOnEveryServer::servers;

TEST_P(ProgramOnEveryServer, TreeCommandsWithDotFilesAndLinks) {
    std::filesystem::create_directories(local / "tree/sub");
    local.Write("tree/top.txt", "top");
    local.Write("tree/.hidden", "hidden");
    local.Write("tree/sub/.profile", "dot");
    local.Write("outside.txt", "outside");
    std::filesystem::create_symlink(local / "outside.txt", local / "tree/key.txt");
    std::filesystem::create_directory_symlink(local.Path(), local / "tree/up");
    const std::string remote = "tree-" + test::SetupName(GetParam());

    const ProgramResult put = Run({"put", "-r", local / "tree", remote});
    ASSERT_EQ(put.exitStatus, 0) << put.err;
    EXPECT_TRUE(Contains(put.err, "tree/key.txt: a link, not copied"));
    EXPECT_EQ(server->ReadFile(remote + "/sub/.profile"), "dot");
    EXPECT_EQ(server->ReadFile(remote + "/key.txt"), std::nullopt);
    const ProgramResult get = Run({"get", "-r", remote, local / "back"});
    ASSERT_EQ(get.exitStatus, 0) << get.err;
    std::filesystem::remove(local / "tree/key.txt");
    std::filesystem::remove(local / "tree/up");
    EXPECT_EQ(TreeChecksums(local / "back"), TreeChecksums(local / "tree"));

    EXPECT_EQ(Run({"cat", remote + "/.hidden"}).out, "hidden");
    EXPECT_EQ(Run({"mkdir", "-p", remote + "/x/y"}).exitStatus, 0);
    EXPECT_TRUE(std::filesystem::is_directory(server->RootDir() + "/" + remote + "/x/y"));
    const ProgramResult removed = Run({"rm", "-r", remote});
    EXPECT_EQ(removed.exitStatus, 0) << removed.err;
    EXPECT_FALSE(std::filesystem::exists(server->RootDir() + "/" + remote));

    // An upload into a remote directory that is not there blames that directory.
    const ProgramResult missing = Run({"put", local / "outside.txt", remote + "/nodir/s.txt"});
    EXPECT_EQ(missing.exitStatus, 1);
    EXPECT_TRUE(Contains(missing.err, "the remote directory " + remote + "/nodir is not there"));
}

// A mirror of a tree with dotfiles, a link, changed and unchanged files: the times are kept to the second
// (MLSD's on pure-ftpd and proftpd, MDTM's on vsftpd), and a second run copies nothing; the same upwards,
// with MFMT where the server lists it.
TEST_P(ProgramOnEveryServer, MirrorsCopyOnlyWhatDiffersAndKeepTheTimes) {
    constexpr std::time_t kOld = 1300000007, kNewer = 1600000003;
    const std::string remote = "mirror-" + test::SetupName(GetParam());
    const std::string root = server->RootDir() + "/" + remote;
    std::filesystem::create_directories(root + "/sub");
    std::ofstream(root + "/a.txt") << "a";
    std::ofstream(root + "/.dot") << "dot";
    std::ofstream(root + "/sub/b.txt") << "bb";
    std::filesystem::create_directory_symlink("sub", root + "/up");
    std::filesystem::create_symlink("a.txt", root + "/same");  // a file link: copied as its file
    ASSERT_TRUE(test::SetModTime(root + "/a.txt", kOld) && test::SetModTime(root + "/.dot", kNewer) &&
                test::SetModTime(root + "/sub/b.txt", kOld));

    const std::string copy = local / "copy";
    const ProgramResult first = Run({"mirror", remote, copy});
    ASSERT_EQ(first.exitStatus, 0) << first.err;
    EXPECT_EQ(first.out, "mirror: 4 copied, 0 skipped, 0 deleted, 0 failed\n");
    EXPECT_TRUE(Contains(first.err, remote + "/up: a link to a directory, not followed")) << first.err;
    EXPECT_EQ(local.Read("copy/.dot"), "dot");
    EXPECT_EQ(test::ModTime(copy + "/a.txt"), kOld);
    EXPECT_EQ(test::ModTime(copy + "/.dot"), kNewer);
    EXPECT_EQ(test::ModTime(copy + "/sub/b.txt"), kOld);
    EXPECT_EQ(test::ModTime(copy + "/same"), kOld);
    EXPECT_EQ(Run({"mirror", remote, copy}).out, "mirror: 0 copied, 4 skipped, 0 deleted, 0 failed\n");

    std::ofstream(root + "/sub/b.txt") << "BB";  // the same size, another time
    ASSERT_TRUE(test::SetModTime(root + "/sub/b.txt", kNewer));
    local.Write("copy/gone.txt", "g");
    const ProgramResult changed = Run({"mirror", "--delete", remote, copy});
    ASSERT_EQ(changed.exitStatus, 0) << changed.err;
    EXPECT_EQ(changed.out, "mirror: 1 copied, 3 skipped, 1 deleted, 0 failed\n");
    EXPECT_EQ(local.Read("copy/sub/b.txt"), "BB");
    EXPECT_EQ(local.Read("copy/gone.txt"), std::nullopt);

    const std::string up = remote + "-up";
    const ProgramResult upward = Run({"mirror", "-R", copy, up});
    ASSERT_EQ(upward.exitStatus, 0) << upward.err;
    EXPECT_EQ(upward.out, "mirror: 4 copied, 0 skipped, 0 deleted, 0 failed\n");
    // vsftpd lists no MFMT; the others set the time.
    const bool timesKept = !Contains(upward.err, "its time is not kept");
    EXPECT_EQ(timesKept, GetParam().kind != RealFtpServer::Kind::Vsftpd) << upward.err;
    if (timesKept) {
        EXPECT_EQ(test::ModTime(server->RootDir() + "/" + up + "/a.txt"), kOld);
        EXPECT_EQ(test::ModTime(server->RootDir() + "/" + up + "/sub/b.txt"), kNewer);
    }
    const ProgramResult again = Run({"mirror", "-R", copy, up});
    EXPECT_EQ(again.out, "mirror: 0 copied, 4 skipped, 0 deleted, 0 failed\n") << again.err;
}

// One shell session on a terminal: a remote directory completed with TAB, an upload into it and a download
// of a completed name into the local directory of lcd, on one connection; Ctrl-D ends it.
TEST_P(ProgramOnEveryServer, AShellSessionOnATerminal) {
    const std::string directory = "shell-" + test::SetupName(GetParam());
    local.Write("note.txt", "shell note");
    std::filesystem::create_directories(local / "back");
    std::vector<std::string> words;
    for (const auto& property : server->ChannelProperties()) words.insert(words.end(), {"--set", property.first + "=" + property.second});
    words.push_back(server->Url("/"));
    test::TerminalSession shell(words);
    ASSERT_TRUE(shell.WaitForPrompt("wirnaftp> "));
    shell.Type("mkdir " + directory + "\r");
    ASSERT_TRUE(shell.WaitForPrompt("wirnaftp> "));
    shell.Type("cd " + directory.substr(0, directory.size() - 2) + "\t");
    ASSERT_TRUE(shell.WaitFor("cd " + directory + "/"));
    shell.Type("\r");
    ASSERT_TRUE(shell.WaitForPrompt("wirnaftp> "));
    shell.Type("put '" + (local / "note.txt") + "' note.txt\r");
    ASSERT_TRUE(shell.WaitForPrompt("wirnaftp> "));
    shell.Type("lcd '" + (local / "back") + "'\r");
    ASSERT_TRUE(shell.WaitForPrompt("wirnaftp> "));
    shell.Type("get no\t");
    ASSERT_TRUE(shell.WaitFor("get note.txt "));
    shell.Type("\r");
    ASSERT_TRUE(shell.WaitForPrompt("wirnaftp> "));
    shell.Type("\x04");
    std::string rest;
    EXPECT_EQ(shell.WaitForExit(rest), 0) << rest;
    EXPECT_EQ(server->ReadFile(directory + "/note.txt"), "shell note");
    EXPECT_EQ(local.Read("back/note.txt"), "shell note");
}

INSTANTIATE_TEST_SUITE_P(Servers, ProgramOnEveryServer, ::testing::ValuesIn(test::AllServerSetups()),
                         [](const auto& info) { return test::SetupName(info.param); });

}  // namespace
}  // namespace KavriWirna
