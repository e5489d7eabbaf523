#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "WirnaFTP/WirnaFTP.h"
#include "session/FTPNetChannelProcessor.h"
#include "support/ConnectedChannel.h"
#include "support/ErrorCode.h"
#include "support/FakeFtpServer.h"
#include "support/RecordingListener.h"
#include "support/SessionProbe.h"

namespace KavriWirna {
namespace {

using test::ErrorOf;
using test::Response;

const std::string kFeatures =
    "211-Features:\r\n EPSV\r\n MDTM\r\n MLST Type*;Size*;sizd*;Modify*;UNIX.mode*;perm*;\r\n MLSD\r\n UTF8\r\n"
    "211 End";

Kavri::TimeStamp At(time_t seconds, long long ticks = 0) {
    return Kavri::TimeStamp(Kavri::TimeStamp::FromTime_t(seconds).ToInt64() + ticks);
}

// A fake server whose FEAT lists MLST, MLSD and UTF8, and a channel connected to it.
struct MachineScene : test::FakeServerChannel {
    explicit MachineScene(const std::string& features = kFeatures, const PropertyList& properties = {}) {
        server.SetLoginDirectory("/home/user");
        server.AddFile("/pub/a.txt", "a");
        server.AddDirectory("/pub/full");
        server.AddDirectory("/pub/to-sub");
        server.OnCommand("FEAT", Response::Reply(features));
        Connect(properties);
        mark = server.Commands().size();
    }

    // The commands received since the last call, without the set-up of data connections.
    std::vector<std::string> Sent() {
        const std::vector<std::string> all = server.Commands();
        std::vector<std::string> sent = test::WithoutDataSetUp(all, mark);
        mark = all.size();
        return sent;
    }
    std::vector<DirEntry> List(const std::string& path, int mode, NetChannelListener* listener = nullptr) {
        std::vector<DirEntry> entries;
        channel->GetDirListing(Kavri::URI(path), entries, mode, listener, false);
        return entries;
    }
    void MlstAnswers(std::string path, const std::string& reply) {
        if (path.size() > 1 && path.back() == '/') path.pop_back();
        server.OnCommand("MLST", path, Response::Reply(reply));
    }

    size_t mark = 0;
};

TEST(MachineListingTest, FeatGoesOutWithTheConnectAndOptsUtf8WhereItApplies) {
    const struct {
        const char* what;
        std::string features;
        PropertyList properties;
        std::vector<std::string> connect;  // after libcurl's own PWD
        const char* listing;               // the command of a mode 1 listing
    } cases[] = {
        {"MLST and UTF8", kFeatures, {}, {"FEAT", "PWD", "OPTS UTF8 ON"}, "MLSD"},
        {"names in another character set", kFeatures, {{"PathnameCharacterSet", "ISO-8859-1"}}, {"FEAT", "PWD"},
         "MLSD"},
        {"no FEAT", "500 Unknown command.", {}, {"FEAT", "PWD"}, "LIST"},
        {"FEAT without MLST", "211-Features:\r\n MDTM\r\n MLSD\r\n211 End", {}, {"FEAT", "PWD"}, "LIST"},
        {"\"MLSD\" off: the commands without machine listings", kFeatures, {{"MLSD", "off"}}, {"PWD"}, "LIST"},
        {"UNIX.mode asked for and refused: LIST, which shows the bits",
         "211-Features:\r\n MLST type*;size*;modify*;UNIX.mode;\r\n MLSD\r\n211 End", {},
         {"FEAT", "PWD", "OPTS MLST type;size;modify;unix.mode;"}, "LIST"},
    };
    for (const auto& c : cases) {
        MachineScene scene(c.features, c.properties);
        scene.server.SetMachineListing("/pub", "type=file;size=1; a.txt\r\n");
        std::vector<std::string> connect = scene.server.ConnectionCommands(0);
        connect.erase(connect.begin(), connect.begin() + 3);  // USER, PASS, libcurl's PWD
        EXPECT_EQ(connect, c.connect) << c.what;
        scene.List("/pub", 1);
        const std::vector<std::string> sent = scene.Sent();
        EXPECT_EQ(std::count(sent.begin(), sent.end(), c.listing), 1) << c.what << ": " << testing::PrintToString(sent);
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "FEAT"), 0) << c.what << ": once per login";
    }
}

TEST(MachineListingTest, ANewLoginAsksFeatAgainOnFirstNeed) {
    MachineScene scene;
    scene.server.OnCommand("MLST", Response::Drop(), 1);
    scene.MlstAnswers("/pub/a.txt", "250-Listing\r\n type=file;size=1; /pub/a.txt\r\n250 End");
    bool exists = false;
    scene.channel->FileNameExists(Kavri::URI("/pub/a.txt"), exists, nullptr, false);
    EXPECT_TRUE(exists) << "by the probes without MLST, on a new login";
    scene.channel->FileNameExists(Kavri::URI("/pub/a.txt"), exists, nullptr, false);
    const std::vector<std::string> again = scene.server.ConnectionCommands(1);
    const auto feat = std::find(again.begin(), again.end(), "FEAT");
    ASSERT_NE(feat, again.end()) << testing::PrintToString(again);
    EXPECT_EQ(std::count(again.begin(), again.end(), "FEAT"), 1);
    EXPECT_EQ(std::find(feat, again.end(), "MLST /pub/a.txt") - feat, 2) << "FEAT, OPTS UTF8 ON, MLST";
}

// One MLSD listing with the forms servers send; mode 1 without the names LIST hides, mode 2 with them.
TEST(MachineListingTest, MlsdLinesBecomeTheEntriesLISTWouldGive) {
    MachineScene scene;
    scene.server.SetMachineListing(
        "/pub",
        "type=cdir;modify=20240314090500;UNIX.mode=0755; /pub\r\n"
        "type=pdir;modify=20240314090500; ..\r\n"
        "Type=File;Size=5;Modify=20240314090500;UNIX.MODE=0640; plain.txt\r\n"
        "modify=20240314090500.25;UNIX.mode=0600;size=7;type=file; fraction.txt\r\n"
        "type=dir;sizd=4096;modify=20240101000000; sub\r\n"
        "type=file; no size or time\r\n"
        "type=OS.unix=slink:/pub/full;modify=20240314090500; to-sub\r\n"
        "type=OS.unix=symlink;size=5;UNIX.mode=0777; to-file\r\n"
        "type=file;size=1;   two leading spaces\r\n"
        "type=file;size=2; semi;colon=x.txt\r\n"
        "type=file;size=3; .dotfile\r\n"
        " without facts\r\n"
        "no space at all\r\n"
        "type=file;size=4; bad/name\r\n");
    // Any listing offset is left out: MLSD times are UTC.
    test::RunOnSession(*scene.channel, [](FTPNetChannelProcessor& session) { session.SetServerClockDifference(7200); });
    scene.channel->SetProperties({{"DirListUTC", "true"}}, nullptr, false);

    struct Expected {
        std::string name;
        int type;
        long long size;
        Kavri::TimeStamp time;
        int permissions;
        int link;
    };
    const Kavri::TimeStamp march = At(1710407100);  // 2024-03-14 09:05:00 UTC
    const std::vector<Expected> plain = {
        {"plain.txt", DirEntry::File, 5, march, 0640, DirEntry::LinkNotResolved},
        {"fraction.txt", DirEntry::File, 7, At(1710407100, 2500000), 0600, DirEntry::LinkNotResolved},
        {"sub", DirEntry::Directory, 4096, At(1704067200), 0, DirEntry::LinkNotResolved},
        {"no size or time", DirEntry::File, 0, Kavri::TimeStamp(), 0, DirEntry::LinkNotResolved},
        {"to-sub", DirEntry::SymbolicLink, 0, march, 0, DirEntry::LinkToDirectory},
        {"to-file", DirEntry::SymbolicLink, 5, Kavri::TimeStamp(), 0777, DirEntry::LinkToFile},
        {"  two leading spaces", DirEntry::File, 1, Kavri::TimeStamp(), 0, DirEntry::LinkNotResolved},
        {"semi;colon=x.txt", DirEntry::File, 2, Kavri::TimeStamp(), 0, DirEntry::LinkNotResolved},
        {"without facts", DirEntry::Other, 0, Kavri::TimeStamp(), 0, DirEntry::LinkNotResolved},
    };
    for (const int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        std::vector<Expected> expected = plain;
        if (mode == 2)
            expected.insert(expected.begin() + 8,
                            {".dotfile", DirEntry::File, 3, Kavri::TimeStamp(), 0, DirEntry::LinkNotResolved});
        test::RecordingListener listener;
        const std::vector<DirEntry> entries = scene.List("/pub", mode, &listener);
        ASSERT_EQ(entries.size(), expected.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            const DirEntry& entry = entries[i];
            const Expected& want = expected[i];
            EXPECT_EQ(entry.uri.GetPath(), want.name);
            EXPECT_EQ(entry.type, want.type) << want.name;
            EXPECT_EQ(entry.size, want.size) << want.name;
            EXPECT_EQ(entry.modTime, want.time) << want.name;
            EXPECT_EQ(entry.permissions, want.permissions) << want.name;
            EXPECT_EQ(entry.linkTargetType, want.link) << want.name;
        }
        EXPECT_EQ(scene.Sent(),
                  (std::vector<std::string>{"CWD /pub", "MLSD", "CWD /home/user", "CWD /pub/to-sub", "CWD /pub/to-file"}));
        const std::vector<std::string> lines = listener.StatusLines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), "1 listing entries with unsafe names dropped"), lines.end());
    }
    scene.List("/pub", 0);
    EXPECT_EQ(scene.Sent(), (std::vector<std::string>{"CWD /pub", "NLST"})) << "mode 0 stays NLST";
}

TEST(MachineListingTest, MlstAnswersEachQueryInOneCommandAndTheProbesWithoutItSortTheRest) {
    enum Query { Exists, IsDirectory, Permissions };
    const std::string file = "250-Listing /pub/a.txt\r\n type=file;size=1;UNIX.mode=0640; /pub/a.txt\r\n250 End";
    const struct {
        const char* what;
        Query query;
        const char* path;
        std::string reply;  // of "MLST <path>"; empty: the fake server's 500
        int answer;         // exists or isDirectory as 1 or 0, the bits, or the error code
        std::vector<std::string> sent;
    } cases[] = {
        {"a file exists", Exists, "/pub/a.txt", file, 1, {"MLST /pub/a.txt"}},
        {"a file is no directory", IsDirectory, "/pub/a.txt", file, 0, {"MLST /pub/a.txt"}},
        {"a file's bits", Permissions, "/pub/a.txt", file, 0640, {"MLST /pub/a.txt"}},
        {"a directory that may be entered", IsDirectory, "/pub/full/",
         "250-Listing\r\n type=dir;perm=flcdmpe;UNIX.mode=0750; /pub/full\r\n250 End", 1, {"MLST /pub/full"}},
        {"a directory without \"perm\" is entered", IsDirectory, "/pub/full",
         "250-Listing\r\n Type=Dir;UNIX.mode=0750; /pub/full\r\n250 End", 1, {"MLST /pub/full", "CWD /pub/full"}},
        {"a directory's bits", Permissions, "/pub/full",
         "250-Listing\r\n type=dir;UNIX.mode=0750; /pub/full\r\n250 End", 0750, {"MLST /pub/full"}},
        {"a name with spaces, semicolons and \"=\"", Exists, "/pub/ a;b=c",
         "250-Listing\r\n type=file;size=1; /pub/ a;b=c\r\n250 End", 1, {"MLST /pub/ a;b=c"}},
        {"a missing file: 550, and the parent may be entered", Exists, "/pub/gone.txt",
         "550 No such file or directory.", 0, {"MLST /pub/gone.txt", "MLST /pub"}},
        {"550 in a parent closed to the user is sorted by the probes without MLST", Exists, "/pub/closed/gone.txt",
         "550 No such file or directory.", 0,
         {"MLST /pub/closed/gone.txt", "MLST /pub/closed", "CWD /pub/closed/gone.txt", "CWD /pub/closed",
          "MLST /pub/closed"}},
        {"a missing path is 14", IsDirectory, "/pub/gone", "550 No such file or directory.", Error::NotFound,
         {"MLST /pub/gone", "CWD /pub/gone", "MLST /pub/gone", "MLST /pub"}},
        {"a link's type is its target's, by the CWD probe", IsDirectory, "/pub/to-sub",
         "250-Listing\r\n type=OS.unix=symlink;UNIX.mode=0777; /pub/to-sub\r\n250 End", 1,
         {"MLST /pub/to-sub", "CWD /pub/to-sub"}},
        {"a link's bits from its parent's listing, as today", Permissions, "/pub/a.txt",
         "250-Listing\r\n type=OS.unix=slink:;UNIX.mode=0777; /pub/a.txt\r\n250 End", 0777,
         {"MLST /pub/a.txt", "CWD /pub", "MLSD"}},
        {"two fact lines are no answer", Exists, "/pub/a.txt",
         "250-Listing\r\n type=file; /pub/a.txt\r\n type=dir; /pub/a.txt\r\n250 End", 1,
         {"MLST /pub/a.txt", "CWD /pub/a.txt", "CWD /pub", "RNFR a.txt", "RNTO a.txt"}},
        {"a refused MLST", Exists, "/pub/a.txt", "", 1,
         {"MLST /pub/a.txt", "CWD /pub/a.txt", "CWD /pub", "RNFR a.txt", "RNTO a.txt"}},
        {"the root needs no command", Exists, "/", file, 1, {}},
    };
    for (const auto& c : cases) {
        MachineScene scene;
        scene.server.SetMachineListing("/pub", "type=OS.unix=slink:;UNIX.mode=0777; a.txt\r\n");
        if (!c.reply.empty()) scene.MlstAnswers(c.path, c.reply);
        scene.MlstAnswers("/pub", "250-Listing\r\n type=dir;perm=flcdmpe; /pub\r\n250 End");
        scene.MlstAnswers("/pub/closed", "250-Listing\r\n type=dir;perm=fl; /pub/closed\r\n250 End");
        int answer = -1;
        const int error = ErrorOf([&] {
            bool yes = false;
            switch (c.query) {
                case Exists:
                    scene.channel->FileNameExists(Kavri::URI(c.path), yes, nullptr, false);
                    answer = yes;
                    break;
                case IsDirectory:
                    scene.channel->IsDirectory(Kavri::URI(c.path), yes, nullptr, false);
                    answer = yes;
                    break;
                case Permissions:
                    test::RunOnSession(*scene.channel, [&](FTPNetChannelProcessor& session) {
                        session.GetPermissions(Kavri::URI(c.path), answer, nullptr, false);
                    });
                    break;
            }
        });
        EXPECT_EQ(error == -1 ? answer : error, c.answer) << c.what;
        EXPECT_EQ(scene.Sent(), c.sent) << c.what;
    }
}

// MLST and the other raw commands that name absolute paths go out where the server is: no CWD before
// them, and none after them for a call in the directory libcurl had entered. QUIT goes out alone.
TEST(MachineListingTest, RawCommandsAndQuitGoOutWithoutCwd) {
    MachineScene scene;
    const auto exists = [&](const char* path) {
        bool yes = false;
        scene.channel->FileNameExists(Kavri::URI(path), yes, nullptr, false);
        return yes;
    };
    const struct {
        const char* what;
        std::function<void()> call;
        std::vector<std::string> sent;
    } calls[] = {
        {"a download enters its directory",
         [&] {
             std::ostringstream sink;
             scene.channel->GetData(Kavri::URI("/pub/a.txt"), sink, nullptr, false);
         },
         {"CWD /pub", "SIZE a.txt", "RETR a.txt"}},
        {"MLST from there", [&] { EXPECT_TRUE(exists("/pub/a.txt")); }, {"MLST /pub/a.txt"}},
        {"a command in the same directory", [&] { scene.channel->MkDir(Kavri::URI("/pub/new"), nullptr, false); },
         {"MKD new"}},
        {"MLST of another directory's file", [&] { EXPECT_FALSE(exists("/other/b.txt")); },
         {"MLST /other/b.txt", "MLST /other"}},
        {"QUIT", [&] { scene.channel->CloseConnection(nullptr, false); }, {"QUIT"}},
    };
    scene.MlstAnswers("/pub/a.txt", "250-Listing\r\n type=file;size=1; /pub/a.txt\r\n250 End");
    scene.MlstAnswers("/other/b.txt", "550 No such file or directory.");
    scene.MlstAnswers("/other", "250-Listing\r\n type=dir;perm=flcdmpe; /other\r\n250 End");
    for (const auto& c : calls) {
        c.call();
        EXPECT_EQ(scene.Sent(), c.sent) << c.what;
    }
    EXPECT_TRUE(scene.server.Exists("/pub/new"));
}

// A fact line longer than libcurl takes (64 KiB from 8.x on, 176 KB in 7.88) fails the MLST in the middle of
// its reply. The connection that still owes the rest is closed without another word, and the probes answer
// on a new one, from their first command on.
TEST(MachineListingTest, AFactLineOfAnyLengthIsReadOnlyWhileLibcurlHoldsIt) {
    const std::vector<std::string> relogin = {"MLST /home/user/f.txt", "USER user", "PASS secret", "PWD",
                                              "CWD /home/user/f.txt"};
    const struct {
        size_t length;  // of the fact "x=AAA…"
        bool present;
        bool exists;
        std::vector<std::string> sent;  // the first commands
    } cases[] = {
        {60000, false, true, {"MLST /home/user/f.txt"}},  // read whole: the server's word
        {300000, true, true, relogin},
        {300000, false, false, relogin},
        {4 << 20, true, true, relogin},
    };
    for (const auto& c : cases) {
        MachineScene scene;
        if (c.present) scene.server.AddFile("/home/user/f.txt", "x");
        scene.MlstAnswers("/home/user/f.txt", "250-Listing\r\n type=file;size=1;x=" + std::string(c.length, 'A') +
                                                  "; f.txt\r\n250 End");
        bool exists = !c.exists;
        EXPECT_EQ(ErrorOf([&] { scene.channel->FileNameExists(Kavri::URI("f.txt"), exists, nullptr, false); }), -1)
            << c.length;
        EXPECT_EQ(exists, c.exists) << c.length;
        std::vector<std::string> sent = scene.Sent();
        if (c.sent.size() > 1 && sent.size() > c.sent.size()) sent.resize(c.sent.size());
        EXPECT_EQ(sent, c.sent) << c.length;
        EXPECT_EQ(scene.server.ConnectionCommands(0).back(), "MLST /home/user/f.txt") << "no QUIT read on there";
    }
}

// Facts that MLST gives for another path than the one asked are no answer: the bits come from the
// parent's listing and existence from the probes, as on a server without MLST.
TEST(MachineListingTest, FactsOfAnotherPathAreNoAnswer) {
    const std::string elsewhere = "250-Listing\r\n type=file;size=1;UNIX.mode=0777; /somewhere/else\r\n250 End";
    MachineScene scene;
    scene.server.AddFile("/home/user/f.txt", "x");
    scene.server.AddFile("/home/user/sub/g.txt", "g");
    scene.server.SetMachineListing("/home/user", "type=file;size=1;UNIX.mode=0640; f.txt\r\n");
    scene.MlstAnswers("/home/user/f.txt", elsewhere);
    EXPECT_EQ(ErrorOf([&] {
                  scene.channel->CopyPermissions(Kavri::URI("f.txt"), Kavri::URI("sub/g.txt"), nullptr, false);
              }),
              -1);
    const std::vector<std::string> sent = scene.Sent();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "SITE CHMOD 777 g.txt"), 0) << testing::PrintToString(sent);
    EXPECT_EQ(sent.back(), "SITE CHMOD 640 g.txt");

    scene.MlstAnswers("/home/user/gone", elsewhere);
    bool exists = true;
    scene.channel->FileNameExists(Kavri::URI("gone"), exists, nullptr, false);
    EXPECT_FALSE(exists);
}

// MLSD's text is read as the server sent it, though libcurl lists in ASCII mode ("TYPE A", as servers
// expect for listings) and turns a lone carriage return into a line feed: the name holding one is dropped.
TEST(MachineListingTest, ALoneCarriageReturnInAnMlsdLineIsPartOfTheName) {
    MachineScene scene;
    scene.server.SetMachineListing("/pub", "type=file;size=1; cr\rx\r\ntype=file;size=2; ok\r\n");
    test::RecordingListener listener;
    const std::vector<DirEntry> entries = scene.List("/pub", 1, &listener);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].uri.GetPath(), "ok");
    EXPECT_EQ(entries[0].size, 2);
    const std::vector<std::string> lines = listener.StatusLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "1 listing entries with unsafe names dropped"), lines.end());
    const std::vector<std::string> all = scene.server.Commands();
    const auto mlsd = std::find(all.begin(), all.end(), "MLSD");
    ASSERT_NE(mlsd, all.end());
    EXPECT_NE(std::find(all.begin(), mlsd, "TYPE A"), mlsd);
    EXPECT_EQ(std::count(all.begin(), all.end(), "TYPE I"), 0);
}

}  // namespace
}  // namespace KavriWirna
