/*
 * Runs the channel's directory, query, removal and permission calls against real FTP servers, once
 * for each server setup. SetUp connects a new channel at the root of a server shared by the suite.
 * The tests put files straight into that server's root directory, act on them through the channel,
 * and check the outcome both by the channel's answers and by a stat of the disk. Failed calls are
 * compared by error code, where -1 stands for a call that threw nothing. Steps within a test build
 * on each other, since the current directory, the properties and the files carry over from one
 * call to the next.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "WirnaFTP/WirnaFTP.h"
#include "support/ConnectedChannel.h"
#include "support/ErrorCode.h"
#include "support/RealFtpServer.h"
#include "support/RecordingListener.h"

namespace KavriWirna {
namespace {

using test::RealFtpServer;
using Kind = RealFtpServer::Kind;

// A hex escape takes in every hex digit that follows it, so a letter from a to f right after one
// would change the byte. The characters after the escapes here (v, a space, a dot, t) end them.
const std::string kNonAsciiFile = "na\xc3\xafve \xe2\x82\xac.txt";    // 'naïve €.txt'
const std::string kNonAsciiDir = "\xe6\x97\xa5\xe6\x9c\xac \xc3\xa9t\xc3\xa9";  // '日本 été'

using test::ErrorOf;

// One server per kind for the whole suite; each test works in its own directory of it.
class RealCommandsTest : public ::testing::TestWithParam<test::ServerSetup> {
protected:
    static void TearDownTestSuite() { servers.Clear(); }

    // The requirement is checked before a server is fetched; `server` is null until then.
    void SetUp() override {
        WIRNAFTP_REQUIRE_REAL_FTP_SERVER(GetParam().kind, GetParam().tls);
        server = &servers.Get(GetParam());
        test::ConnectWithoutClockProbe(*channel, server->Url("/"), server->ChannelProperties());
    }

    // A missing path, even one in a missing directory, is the answer false and not an error,
    // unlike in IsDirectory, which throws NotFound.
    bool Exists(const std::string& path) {
        bool exists = false;
        channel->FileNameExists(Kavri::URI(path), exists, nullptr, false);
        return exists;
    }
    bool IsDirectory(const std::string& path) {
        bool isDirectory = false;
        channel->IsDirectory(Kavri::URI(path), isDirectory, nullptr, false);
        return isDirectory;
    }
    // A set makes the comparison independent of the order in which a server lists; a name listed
    // twice would not show.
    std::set<std::string> Names(const std::string& directory) {
        std::vector<DirEntry> entries;
        channel->GetDirListing(Kavri::URI(directory), entries, 1, nullptr, false);
        std::set<std::string> names;
        for (const DirEntry& entry : entries) names.insert(entry.uri.GetPath());
        return names;
    }
    // The path comes back with a closing slash, as in "/work/".
    std::string CwdPath() {
        Kavri::URI directory;
        channel->GetCWD(directory, nullptr, false);
        return directory.GetPath();
    }
    // The permission bits on disk; -1 when nothing is there.
    int DiskMode(const std::string& path) const {
        // stat follows links, so a link reports its target's bits. `path` must begin with a slash,
        // as it is appended to the root directory.
        struct stat status {};
        if (::stat((server->RootDir() + path).c_str(), &status) != 0) return -1;
        // Drops the file type and keeps the permission, set-id and sticky bits: 0100644 becomes
        // 0644.
        return static_cast<int>(status.st_mode & 07777);
    }
    // False for a file as well as for a missing path, so it also serves to check a removal.
    bool DiskDirectory(const std::string& path) const {
        struct stat status {};
        return ::stat((server->RootDir() + path).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    }

    static test::SuiteServers servers;
    RealFtpServer* server = nullptr;
    // GoogleTest builds a new fixture for each test, so properties and the current directory do
    // not leak from one test into another.
    std::unique_ptr<NetChannel> channel{createNetChannel()};
};

test::SuiteServers RealCommandsTest::servers;

// What a host does with a directory, in the order it does it: list, ask what is there, make and enter
// directories, remove files and directories, set and copy permissions.
TEST_P(RealCommandsTest, AHostsDirectoryWorkInOrder) {
    server->PutFile("work/plain.txt", "hello", 0644);
    server->PutFile("work/other.txt", "other", 0644);
    server->PutFile("work/" + kNonAsciiFile, "x", 0644);
    // Creates "sub" along with the file, and keeps it non-empty for the RemoveDir that must fail
    // later.
    server->PutFile("work/sub/inner.txt", "inner");
    EXPECT_EQ(Names("/work/"), (std::set<std::string>{"plain.txt", "other.txt", kNonAsciiFile, "sub"}));

    // Both settings of the property must give the same answers, for files, directories with and
    // without a closing slash, and missing parents.
    for (const char* fast : {"yes", "no"}) {
        SCOPED_TRACE(fast);
        channel->SetProperties({{"FastFileExists", fast}}, nullptr, false);
        EXPECT_TRUE(Exists("/work/plain.txt"));
        EXPECT_TRUE(Exists("/work/" + kNonAsciiFile));
        EXPECT_TRUE(Exists("/work/sub"));
        EXPECT_TRUE(Exists("/work/sub/"));
        EXPECT_FALSE(Exists("/work/none.txt"));
        EXPECT_FALSE(Exists("/gone/none.txt"));
    }
    EXPECT_EQ(DiskMode("/work/plain.txt"), 0644) << "the rename probe leaves the file as it was";
    EXPECT_TRUE(IsDirectory("/work/sub"));
    EXPECT_FALSE(IsDirectory("/work/plain.txt"));
    EXPECT_FALSE(IsDirectory("/work/" + kNonAsciiFile));
    EXPECT_EQ(ErrorOf([&] { IsDirectory("/work/none"); }), Error::NotFound);

    channel->MkDir(Kavri::URI("/work/" + kNonAsciiDir), nullptr, false);
    EXPECT_TRUE(DiskDirectory("/work/" + kNonAsciiDir));
    // A second MkDir of the same name must be told apart from other refusals.
    EXPECT_EQ(ErrorOf([&] { channel->MkDir(Kavri::URI("/work/" + kNonAsciiDir), nullptr, false); }),
              Error::AlreadyExists);
    EXPECT_TRUE(IsDirectory("/work/" + kNonAsciiDir));
    channel->ChDir(Kavri::URI("/work/" + kNonAsciiDir), nullptr, false);
    EXPECT_EQ(CwdPath(), "/work/" + kNonAsciiDir + "/");

    // Relative to the directory entered, also after probes that moved the server elsewhere.
    EXPECT_TRUE(IsDirectory("/work/sub"));
    channel->MkDir(Kavri::URI("inner dir"), nullptr, false);
    EXPECT_TRUE(DiskDirectory("/work/" + kNonAsciiDir + "/inner dir"));
    // Shows that the relative MkDir did not land in "/work/sub", the directory asked about just
    // before.
    EXPECT_FALSE(Exists("/work/sub/inner dir"));
    channel->RemoveDir(Kavri::URI("inner dir"), nullptr, false);
    EXPECT_FALSE(DiskDirectory("/work/" + kNonAsciiDir + "/inner dir"));
    // Steps from the new directory back to "/work/", against which the relative names from here on
    // are resolved.
    channel->ChDir(Kavri::URI(".."), nullptr, false);
    EXPECT_EQ(CwdPath(), "/work/");

    // Refused while inner.txt is inside; the same call succeeds once the file is removed.
    EXPECT_EQ(ErrorOf([&] { channel->RemoveDir(Kavri::URI("sub"), nullptr, false); }), Error::DirectoryNotEmpty);
    channel->RemoveFile(Kavri::URI("sub/inner.txt"), nullptr, false);
    channel->RemoveDir(Kavri::URI("sub"), nullptr, false);
    EXPECT_FALSE(DiskDirectory("/work/sub"));
    channel->RemoveFile(Kavri::URI(kNonAsciiFile), nullptr, false);
    EXPECT_EQ(DiskMode("/work/" + kNonAsciiFile), -1);
    EXPECT_EQ(ErrorOf([&] { channel->RemoveFile(Kavri::URI(kNonAsciiFile), nullptr, false); }), Error::NotFound);
    channel->RemoveDir(Kavri::URI(kNonAsciiDir), nullptr, false);
    EXPECT_FALSE(DiskDirectory("/work/" + kNonAsciiDir));

    // 0751 differs from the 0644 both files were created with, so neither this check nor the one
    // after the copy can pass without a real change.
    channel->ChMod(Kavri::URI("plain.txt"), 0751, nullptr, false);
    EXPECT_EQ(DiskMode("/work/plain.txt"), 0751);
    // The source path is absolute and the target relative, so both forms are resolved in one call.
    channel->CopyPermissions(Kavri::URI("/work/plain.txt"), Kavri::URI("other.txt"), nullptr, false);
    EXPECT_EQ(DiskMode("/work/other.txt"), 0751);
    EXPECT_EQ(ErrorOf([&] { channel->ChMod(Kavri::URI("none.txt"), 0644, nullptr, false); }), Error::NotFound);
}

TEST_P(RealCommandsTest, IsDirectoryAnswersEveryCallOfASeries) {
    server->MakeDir("series/first");
    server->MakeDir("series/second");
    server->PutFile("series/file.txt", "f");
    // Mixes directories, files, closing slashes and an immediate repeat, so an answer that
    // depended on where the previous probe left the server would come out wrong.
    const std::pair<const char*, bool> series[] = {
        {"/series/first", true},  {"/series/second", true}, {"/series/file.txt", false}, {"/series/second/", true},
        {"/series/first/", true}, {"/series/file.txt", false}, {"/series/file.txt", false}, {"/series/first", true},
    };
    for (const auto& [path, isDirectory] : series) EXPECT_EQ(IsDirectory(path), isDirectory) << path;
    EXPECT_TRUE(Exists("/series/file.txt")) << "and the connection goes on serving";
}

// The answers by MLST (pure-ftpd, proftpd) are those of the probes without it: a link keeps its target's
// type and the bits its parent's listing shows; missing paths, parents and closed directories sort alike.
TEST_P(RealCommandsTest, QueriesAnswerAlikeByMlstAndWithout) {
    server->PutFile("alike/file.txt", "f", 0640);
    server->MakeDir("alike/dir", 0750);
    server->PutFile("alike/closed/inner.txt", "i");
    // Closes the directory only after inner.txt has been put into it; with mode 0 set first, the
    // order would depend on who writes the file.
    server->MakeDir("alike/closed", 0);
    server->PutFile("alike/target.txt", "t");
    const std::string root = server->RootDir() + "/alike/";
    // The link text is relative and resolves in the link's own directory.
    ASSERT_EQ(::symlink("file.txt", (root + "to-file").c_str()), 0);
    ASSERT_EQ(::symlink("dir", (root + "to-dir").c_str()), 0);
    struct Answers {
        bool exists;
        int isDirectory;  // 1, 0 or the error code
        int mode;         // as CopyPermissions carries it, or the error code
        bool operator==(const Answers& other) const {
            return exists == other.exists && isDirectory == other.isDirectory && mode == other.mode;
        }
    };
    const auto ask = [&](const std::string& path) {
        Answers answers{Exists(path), 0, 0};
        // On an error the assignment in the lambda is not reached, so the code is stored
        // afterwards; -1 means the 1 or 0 stands.
        const int isDirectoryError = ErrorOf([&] { answers.isDirectory = IsDirectory(path) ? 1 : 0; });
        if (isDirectoryError != -1) answers.isDirectory = isDirectoryError;
        ::chmod((root + "target.txt").c_str(), 0600);
        // The target was just reset to 0600, so a mode left by the previous path cannot pass for
        // this one's. For "/alike/file.txt" the copy turns 0600 into 0640, and 0640 is the answer.
        const int copyError =
            ErrorOf([&] { channel->CopyPermissions(Kavri::URI(path), Kavri::URI("/alike/target.txt"), nullptr, false); });
        answers.mode = copyError != -1 ? copyError : DiskMode("/alike/target.txt");
        return answers;
    };
    const std::string paths[] = {"/alike/file.txt", "/alike/dir",        "/alike/dir/",    "/alike/to-file",
                                 "/alike/to-dir",   "/alike/closed",     "/alike/missing", "/gone/missing",
                                 "/alike/closed/inner.txt"};
    std::map<std::string, Answers> withoutMlst;
    channel->SetProperties({{"MLSD", "off"}}, nullptr, false);
    for (const std::string& path : paths) withoutMlst[path] = ask(path);
    // Fixed values for two paths, so that the two passes cannot agree merely by being wrong in the
    // same way.
    EXPECT_EQ(withoutMlst["/alike/file.txt"].mode, 0640);
    EXPECT_EQ(withoutMlst["/alike/to-dir"].isDirectory, 1);

    channel->SetProperties({{"MLSD", "auto"}}, nullptr, false);
    for (const std::string& path : paths) {
        const Answers byMlst = ask(path);
        const Answers& expected = withoutMlst[path];
        EXPECT_TRUE(byMlst == expected) << path << ": " << byMlst.exists << " " << byMlst.isDirectory << " "
                                        << byMlst.mode << " against " << expected.exists << " "
                                        << expected.isDirectory << " " << expected.mode;
    }
    // The single-command check below holds only for the servers that answer by MLST.
    if (GetParam().kind == Kind::Vsftpd) return;
    test::RecordingListener listener;
    bool exists = false;
    channel->FileNameExists(Kavri::URI("/alike/file.txt"), exists, &listener, false);
    const std::vector<std::string> lines = listener.StatusLines();
    // Status lines starting with " > " are the commands sent: one query must take exactly one
    // command.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.rfind(" > ", 0) == 0; }),
              1)
        << ::testing::PrintToString(lines);
}

TEST_P(RealCommandsTest, RefusalsAreSorted) {
    server->PutFile("locked/keep.txt", "k");
    server->MakeDir("locked/empty");
    // Takes the write permission away last, since the file and the subdirectory have to be created
    // first.
    server->MakeDir("locked", 0555);
    server->PutFile("open/file.txt", "f");

    const struct {
        const char* what;
        std::function<void()> call;
        int code;
    } cases[] = {
        {"MkDir in a directory without write permission",
         [&] { channel->MkDir(Kavri::URI("/locked/new"), nullptr, false); }, Error::AccessDenied},
        {"MkDir in a missing parent", [&] { channel->MkDir(Kavri::URI("/gone/new"), nullptr, false); },
         Error::NotFound},
        {"RemoveFile in a directory without write permission",
         [&] { channel->RemoveFile(Kavri::URI("/locked/keep.txt"), nullptr, false); }, Error::AccessDenied},
        {"RemoveDir of an empty directory in one without write permission",
         [&] { channel->RemoveDir(Kavri::URI("/locked/empty"), nullptr, false); }, Error::AccessDenied},
        {"RemoveDir of a missing directory", [&] { channel->RemoveDir(Kavri::URI("/open/gone"), nullptr, false); },
         Error::NotFound},
        {"RemoveFile of a missing file", [&] { channel->RemoveFile(Kavri::URI("/open/gone.txt"), nullptr, false); },
         Error::NotFound},
        {"ChDir into a file", [&] { channel->ChDir(Kavri::URI("/open/file.txt"), nullptr, false); },
         Error::AccessDenied},
        {"ChDir into a missing path", [&] { channel->ChDir(Kavri::URI("/open/gone"), nullptr, false); },
         Error::NotFound},
    };
    // All calls share one connection, so each also shows that the refusal before it left the
    // channel usable.
    for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.call), c.code) << c.what;
    // Neither failed ChDir has moved the channel from the root it connected to.
    EXPECT_EQ(CwdPath(), "/");
    EXPECT_TRUE(DiskDirectory("/locked/empty"));
    EXPECT_EQ(DiskMode("/locked/keep.txt"), 0644);
}

// The setup's name becomes part of the test name, which GoogleTest requires to be unique within
// the suite.
INSTANTIATE_TEST_SUITE_P(Servers, RealCommandsTest, ::testing::ValuesIn(test::AllServerSetups()),
                         [](const auto& info) { return test::SetupName(info.param); });

}  // namespace
}  // namespace KavriWirna
