/*
 * Runs existence, directory and permission queries against a fake FTP server and checks two
 * things: the answer, and the commands that reached the server, in order. A Scene builds the tree,
 * connects and then sets its mark, so that Sent() returns what arrived since the previous call. A
 * test that calls Sent() and drops the result is moving the mark past its own preparation. The
 * commands matter because the same answer can be reached by a rename probe or by a listing, and
 * because the probes depend on the directory in which the connection stands.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "WirnaFTP/WirnaFTP.h"
#include "channel/FTPNetChannelImpl.h"
#include "session/FTPNetChannelProcessor.h"
#include "support/ConnectedChannel.h"
#include "support/FakeFtpServer.h"
#include "support/SessionProbe.h"
#include "support/ErrorCode.h"

namespace KavriWirna {
namespace {

using test::FakeFtpServer;
using test::Response;

using test::ErrorOf;

// A fake server with a small tree and a channel connected to it. The login directory is not the root, and
// it holds a decoy of every name the probes ask for: a probe command that runs where libcurl's own "CWD"
// to the login directory left the server answers wrongly.
struct Scene : test::FakeServerChannel {
    // The mark is taken after Connect, so the login commands do not show up in the first Sent().
    explicit Scene(const PropertyList& properties = {}) {
        server.SetLoginDirectory("/home/user");
        server.AddFile("/pub/a.txt", "a");
        server.AddFile("/pub/full/b.txt", "b");
        server.AddDirectory("/pub/empty");
        // All decoys are plain files, even "full" and "empty", which are directories under /pub. A
        // probe answered from the login directory therefore finds "gone.txt" present and "full" to
        // be no directory.
        for (const char* decoy : {"a.txt", "gone.txt", "full", "empty"}) server.AddFile(std::string("/home/user/") + decoy, "");
        Connect(properties);
        mark = server.Commands().size();
    }

    // The commands received since the last call, without the set-up of data connections.
    std::vector<std::string> Sent() {
        const std::vector<std::string> all = server.Commands();
        std::vector<std::string> sent = test::WithoutDataSetUp(all, mark);
        // The mark counts the unfiltered history. Taking the size of the filtered list instead
        // would return some commands twice.
        mark = all.size();
        return sent;
    }
    bool Exists(const std::string& path) {
        // Starts as true, so an answer of false must have been written by the call.
        bool exists = true;
        channel->FileNameExists(Kavri::URI(path), exists, nullptr, false);
        return exists;
    }
    bool IsDirectory(const std::string& path) {
        // Starts as false, the opposite of Exists, so an answer of true must have been written by
        // the call.
        bool isDirectory = false;
        channel->IsDirectory(Kavri::URI(path), isDirectory, nullptr, false);
        return isDirectory;
    }
    int Permissions(const std::string& path) {
        int mode = -1;
        // The lambda holds mode by reference and the return below reads it, so the query has to be
        // finished when RunOnSession returns. The -1 it starts from is no set of permission bits
        // and cannot pass for an answer.
        test::RunOnSession(*channel, [&](FTPNetChannelProcessor& session) {
            session.GetPermissions(Kavri::URI(path), mode, nullptr, false);
        });
        return mode;
    }

    // Index into server.Commands() of the first command that Sent() has not yet returned.
    size_t mark = 0;
};

// Makes the existence probe of a file read the parent's listing instead of sending "RNFR" and
// "RNTO"; the probe table below shows both ways for the same paths.
const PropertyList kListingProbe = {{"FastFileExists", "no"}};

TEST(QueriesTest, TheRootExistsAndIsADirectoryWithoutACommand) {
    for (const PropertyList& properties : {PropertyList{}, kListingProbe}) {
        Scene scene(properties);
        EXPECT_TRUE(scene.Exists("/"));
        EXPECT_TRUE(scene.IsDirectory("/"));
        // One check covers both queries above, since Sent() was not called between them.
        EXPECT_EQ(scene.Sent(), std::vector<std::string>{});
    }
}

TEST(QueriesTest, AnEmptyPathIsRefusedAndAnswersFalse) {
    Scene scene;
    // Starts as true to prove that the refused call still writes false before it ends in
    // InvalidName.
    bool exists = true;
    EXPECT_EQ(ErrorOf([&] { scene.channel->FileNameExists(Kavri::URI(""), exists, nullptr, false); }),
              Error::InvalidName);
    EXPECT_FALSE(exists);
    EXPECT_EQ(scene.Sent(), std::vector<std::string>{});
}

// Each row on a fresh scene: the answer and every command sent for it, in order.
TEST(QueriesTest, ExistenceProbesAnswerFromTheReplies) {
    struct Script {
        std::string verb;
        std::string reply;
    };
    // The steps build on each other. "CWD" to the path itself settles a directory in one command.
    // Otherwise the parent is entered and the bare name is probed there. With the rename probe, a
    // refused "RNFR" or "RNTO" leads to "MDTM", and if "RNTO" and "MDTM" are both refused, to
    // "LIST". A missing parent is itself looked up one level higher: for /gone/x.txt the last
    // command is "RNFR gone", sent after "CWD /".
    const struct {
        const char* what;
        PropertyList properties;
        // Replies that replace the server's own for a verb; an empty list leaves the server to
        // answer from its tree.
        std::vector<Script> scripts;
        const char* path;
        bool exists;
        std::vector<std::string> sent;
    } cases[] = {
        {"a directory, rename probe", {}, {}, "/pub/full", true, {"CWD /pub/full"}},
        {"a directory, listing probe", kListingProbe, {}, "/pub/full", true, {"CWD /pub/full"}},
        {"a file: renamed onto its own name", {}, {}, "/pub/a.txt", true,
         {"CWD /pub/a.txt", "CWD /pub", "RNFR a.txt", "RNTO a.txt"}},
        {"a file whose rename onto itself is refused has a modification time",
         {},
         {{"RNTO", "553 Rename failed."}},
         "/pub/a.txt",
         true,
         {"CWD /pub/a.txt", "CWD /pub", "RNFR a.txt", "RNTO a.txt", "MDTM /pub/a.txt"}},
        {"\"RNFR\" accepted, \"RNTO\" and \"MDTM\" refused: the listing tells",
         {},
         {{"RNTO", "553 Rename failed."}, {"MDTM", "550 Permission denied."}},
         "/pub/a.txt",
         true,
         {"CWD /pub/a.txt", "CWD /pub", "RNFR a.txt", "RNTO a.txt", "MDTM /pub/a.txt", "LIST"}},
        {"a missing file the server calls missing", {}, {}, "/pub/gone.txt", false,
         {"CWD /pub/gone.txt", "CWD /pub", "RNFR gone.txt"}},
        {"a file whose rename is refused has a modification time",
         {},
         {{"RNFR", "550 Permission denied."}},
         "/pub/a.txt",
         true,
         {"CWD /pub/a.txt", "CWD /pub", "RNFR a.txt", "MDTM /pub/a.txt"}},
        {"a missing file whose rename is refused has none",
         {},
         {{"RNFR", "550 Permission denied."}},
         "/pub/gone.txt",
         false,
         {"CWD /pub/gone.txt", "CWD /pub", "RNFR gone.txt", "MDTM /pub/gone.txt"}},
        {"a missing parent, rename probe", {}, {}, "/gone/x.txt", false,
         {"CWD /gone/x.txt", "CWD /gone", "CWD /home/user", "CWD /gone/", "CWD /", "RNFR gone"}},
        {"a file in the listing", kListingProbe, {}, "/pub/a.txt", true,
         {"CWD /pub/a.txt", "CWD /pub", "LIST"}},
        {"a name not in the listing", kListingProbe, {}, "/pub/gone.txt", false,
         {"CWD /pub/gone.txt", "CWD /pub", "LIST"}},
        {"a missing parent, listing probe", kListingProbe, {}, "/gone/x.txt", false,
         {"CWD /gone/x.txt", "CWD /gone", "CWD /home/user", "CWD /gone", "CWD /gone/", "CWD /", "LIST"}},
    };
    for (const auto& c : cases) {
        Scene scene(c.properties);
        // The scene is already connected here, so a scripted reply cannot disturb the login.
        for (const Script& script : c.scripts) scene.server.OnCommand(script.verb, Response::Reply(script.reply), 1);
        EXPECT_EQ(scene.Exists(c.path), c.exists) << c.what;
        // Both lists pass through the same function, so a row is compared in that common form and
        // not with the raw log.
        EXPECT_EQ(test::ComparableWithLibcurl788(scene.Sent(), "/home/user"),
                  test::ComparableWithLibcurl788(c.sent, "/home/user"))
            << c.what;
        EXPECT_TRUE(scene.server.Exists("/pub/a.txt")) << c.what << ": the rename probe renames nothing";
    }
}

// All calls share one connection, so the directory and probe state left by one call must not
// change the next answer. The last path, "full", is relative: it means the decoy file in the login
// directory, not /pub/full, hence false.
TEST(QueriesTest, IsDirectoryAnswersEachCallOfASeries) {
    Scene scene;
    const struct {
        const char* path;
        bool isDirectory;
    } series[] = {{"/pub/full", true}, {"/pub/empty/", true}, {"/pub/a.txt", false}, {"/pub/full", true},
                  {"/pub/a.txt", false}, {"/pub/empty", true}, {"full", false}};
    for (const auto& call : series) EXPECT_EQ(scene.IsDirectory(call.path), call.isDirectory) << call.path;
    // A path that does not exist is an error here, whereas FileNameExists reports it as a plain
    // false.
    EXPECT_EQ(ErrorOf([&] { scene.IsDirectory("/pub/gone"); }), Error::NotFound);

    // Drops the commands of the series. The query for /pub/gone has to stay just before this,
    // because the next check needs a connection on which a probe has run.
    scene.Sent();
    EXPECT_TRUE(scene.IsDirectory("/pub/empty/"));
    EXPECT_EQ(scene.Sent(), (std::vector<std::string>{"CWD /home/user", "CWD /pub/empty"}))
        << "libcurl returns to the login directory before a raw command that follows a rename probe";
}

// With a server character set other than UTF-8, every probe sends the name in that set and the listing's
// names, read back into UTF-8, compare with the caller's.
TEST(QueriesTest, ProbesConvertNamesToTheServerCharacterSet) {
    // The same name in two encodings: the last letter is the two bytes C3 A9 in UTF-8 and the
    // single byte E9 in ISO-8859-1. Suffixes are joined on separately, since a hex digit right
    // after such an escape would become part of it.
    const std::string utf8Name = "caf\xc3\xa9";
    const std::string latin1Name = "caf\xe9";
    for (const PropertyList& probe : {PropertyList{}, kListingProbe}) {
        PropertyList properties = probe;
        properties.emplace_back("PathnameCharacterSet", "ISO-8859-1");
        Scene scene(properties);
        // The server's tree holds the ISO-8859-1 bytes, so a probe sent with the UTF-8 bytes would
        // find nothing.
        scene.server.AddDirectory("/pub/" + latin1Name + "-dir");
        scene.server.AddFile("/pub/" + latin1Name + ".txt", "x");

        EXPECT_TRUE(scene.IsDirectory("/pub/" + utf8Name + "-dir"));
        EXPECT_EQ(scene.Sent(), std::vector<std::string>{"CWD /pub/" + latin1Name + "-dir"});
        EXPECT_FALSE(scene.IsDirectory("/pub/" + utf8Name + ".txt"));
        EXPECT_TRUE(scene.Exists("/pub/" + utf8Name + ".txt"));
        // Differs from the existing file in its extension alone, so the true above cannot come
        // from a probe that accepts any name.
        EXPECT_FALSE(scene.Exists("/pub/" + utf8Name + ".doc"));
    }
}

TEST(QueriesTest, PermissionsComeFromTheParentsListing) {
    Scene scene;
    // The modes are octal and differ from the 0644 that an untouched file has, so a default cannot
    // pass for the answer.
    scene.channel->ChMod(Kavri::URI("/pub/a.txt"), 0640, nullptr, false);
    scene.channel->ChMod(Kavri::URI("/pub/full"), 0750, nullptr, false);
    scene.Sent();

    EXPECT_EQ(scene.Permissions("/pub/a.txt"), 0640);
    // No "CWD" is expected, as the connection still stands in /pub after the mode changes.
    EXPECT_EQ(scene.Sent(), (std::vector<std::string>{"LIST"})) << "a file's own listing line answers, in its directory";
    EXPECT_EQ(scene.Permissions("/pub/full/"), 0750) << "a directory named with its '/' is looked up one level up";
    EXPECT_EQ(scene.Sent(), (std::vector<std::string>{"CWD /home/user", "CWD /pub/full", "CWD /pub", "LIST"}));
    EXPECT_EQ(scene.Permissions("/pub/full"), 0750);

    scene.channel->ChDir(Kavri::URI("/pub/full"), nullptr, false);
    // After the ChDir, "b.txt" means /pub/full/b.txt, whose mode no call has changed.
    EXPECT_EQ(scene.Permissions("b.txt"), 0644) << "relative to the current directory";

    // The file exists but its parent's listing is empty. NotFound then shows that the answer is
    // taken from the listing.
    scene.server.SetListing("/pub/empty", "");
    scene.server.AddFile("/pub/empty/unlisted.txt", "");
    EXPECT_EQ(ErrorOf([&] { scene.Permissions("/pub/empty/unlisted.txt"); }), Error::NotFound);
    EXPECT_EQ(ErrorOf([&] { scene.Permissions("/pub/gone.txt"); }), Error::NotFound);
    EXPECT_EQ(ErrorOf([&] { scene.Permissions("/gone/x.txt"); }), Error::NotFound) << "a parent that is missing";
}

TEST(QueriesTest, CopyPermissionsSetsTheSourcesBitsOnTheTarget) {
    Scene scene;
    scene.channel->ChMod(Kavri::URI("/pub/full/b.txt"), 0604, nullptr, false);
    scene.Sent();
    scene.channel->CopyPermissions(Kavri::URI("/pub/full/b.txt"), Kavri::URI("/pub/a.txt"), nullptr, false);
    const std::vector<std::string> sent = scene.Sent();
    // Stops the test here if nothing was sent, because back() on an empty vector is undefined.
    ASSERT_FALSE(sent.empty());
    // The mode goes out as octal digits without a leading zero, so 0604 becomes "604".
    EXPECT_EQ(sent.back(), "SITE CHMOD 604 a.txt");
    EXPECT_EQ(scene.Permissions("/pub/a.txt"), 0604);
}

TEST(QueriesTest, CopyPermissionsFromASourceWithoutBitsSendsNoChmod) {
    Scene scene;
    // A listing line with ten dashes carries no permission bits. Copying that as a mode would take
    // all access away from the target, so the call has to fail before "SITE CHMOD".
    scene.server.SetListing("/pub", "---------- 1 ftp ftp 1 Jan 01 2020 a.txt\r\n");
    EXPECT_EQ(ErrorOf([&] {
                  scene.channel->CopyPermissions(Kavri::URI("/pub/a.txt"), Kavri::URI("/pub/full/b.txt"), nullptr,
                                                false);
              }),
              Error::Unclassified);
    // rfind with position 0 tests the start of the command; npos means that it does not begin with
    // "SITE".
    for (const std::string& command : scene.Sent()) EXPECT_EQ(command.rfind("SITE", 0), std::string::npos) << command;
}

}  // namespace
}  // namespace KavriWirna
