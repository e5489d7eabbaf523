#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "WirnaFTP/Brellix/Transcoder.h"
#include "WirnaFTP/WirnaFTP.h"
#include "support/ConnectedChannel.h"
#include "support/FakeFtpServer.h"
#include "support/ErrorCode.h"

namespace KavriWirna {
namespace {

using test::FakeFtpServer;
using test::Response;

using test::ErrorOf;

// A fake server with a small tree and a channel connected to it. The login directory is not the root, so
// a command that runs where libcurl's own "CWD" to the login directory left it shows in the record.
struct Scene : test::FakeServerChannel {
    Scene() {
        server.SetLoginDirectory("/home/user");
        server.AddFile("/pub/a.txt", "a");
        server.AddFile("/pub/full/b.txt", "b");
        server.AddDirectory("/pub/empty");
        Connect();
        mark = server.Commands().size();
    }

    // The commands received since the connect, without the set-up of data connections.
    std::vector<std::string> Sent() const { return test::WithoutDataSetUp(server.Commands(), mark); }
    std::string CwdPath() const {
        Kavri::URI directory;
        channel->GetCWD(directory, nullptr, false);
        return directory.GetPath();
    }

    size_t mark = 0;
};

using Call = std::function<void(NetChannel&)>;

Call MkDir(const std::string& path) {
    return [path](NetChannel& channel) { channel.MkDir(Kavri::URI(path), nullptr, false); };
}
Call RemoveDir(const std::string& path) {
    return [path](NetChannel& channel) { channel.RemoveDir(Kavri::URI(path), nullptr, false); };
}
Call RemoveFile(const std::string& path) {
    return [path](NetChannel& channel) { channel.RemoveFile(Kavri::URI(path), nullptr, false); };
}
Call ChMod(const std::string& path, int mode) {
    return [path, mode](NetChannel& channel) { channel.ChMod(Kavri::URI(path), mode, nullptr, false); };
}
Call ChDir(const std::string& path) {
    return [path](NetChannel& channel) { channel.ChDir(Kavri::URI(path), nullptr, false); };
}

Call Rename(const std::string& from, const std::string& to) {
    return [from, to](NetChannel& channel) { channel.Rename(Kavri::URI(from), Kavri::URI(to), nullptr, false); };
}
Call CopyPermissions(const std::string& from, const std::string& to) {
    return [from, to](NetChannel& channel) { channel.CopyPermissions(Kavri::URI(from), Kavri::URI(to), nullptr, false); };
}
Call IsDirectory(const std::string& path) {
    return [path](NetChannel& channel) {
        bool isDirectory = false;
        channel.IsDirectory(Kavri::URI(path), isDirectory, nullptr, false);
    };
}
Call FileNameExists(const std::string& path) {
    return [path](NetChannel& channel) {
        bool exists = false;
        channel.FileNameExists(Kavri::URI(path), exists, nullptr, false);
    };
}
Call GetFileSize(const std::string& path) {
    return [path](NetChannel& channel) {
        long long size = 0;
        channel.GetFileSize(Kavri::URI(path), size, nullptr, false);
    };
}
Call GetTimeStamp(const std::string& path) {
    return [path](NetChannel& channel) {
        Kavri::TimeStamp first, modified, third;
        channel.GetTimeStamp(Kavri::URI(path), first, modified, third, nullptr, false);
    };
}
Call GetData(const std::string& path) {
    return [path](NetChannel& channel) {
        std::ostringstream sink;
        channel.GetData(Kavri::URI(path), sink, nullptr, false);
    };
}
Call PutData(const std::string& path) {
    return [path](NetChannel& channel) {
        std::istringstream source("x");
        channel.PutData(source, Kavri::URI(path), false, nullptr, false);
    };
}

TEST(CommandsTest, BadArgumentsFailBeforeAnythingIsSent) {
    Scene scene;
    const struct {
        const char* what;
        Call call;
        int code;
    } cases[] = {
        {"MkDir of a name with '?'", MkDir("/pub/a%3Fb"), Error::InvalidName},
        {"MkDir of a name with '&'", MkDir("new&dir"), Error::InvalidName},
        {"MkDir of an empty path", MkDir(""), Error::InvalidName},
        {"MkDir of the root", MkDir("/"), Error::AlreadyExists},
        {"RemoveDir of the root", RemoveDir("/"), Error::AccessDenied},
        {"RemoveFile of the root", RemoveFile("/"), Error::IsADirectory},
        {"GetFileSize of the root", GetFileSize("/"), Error::IsADirectory},
        {"Rename of the root", Rename("/", "/pub/b.txt"), Error::AccessDenied},
        {"Rename of the root to another server", Rename("/", "ftp://user:secret@127.0.0.2:21/pub/b.txt"),
         Error::AccessDenied},
        {"ChMod above 0777", ChMod("/pub/a.txt", 01000), Error::InvalidArgument},
        {"RemoveFile of a name with a line break", RemoveFile("/pub/a\r\nDELE b"), Error::InvalidName},
        {"Rename to another server", Rename("/pub/a.txt", "ftp://user:secret@127.0.0.2:21/pub/b.txt"),
         Error::InvalidArgument},
        {"CopyPermissions to another server",
         CopyPermissions("/pub/a.txt", "ftp://user:secret@127.0.0.2:21/pub/full/b.txt"), Error::InvalidArgument},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorOf([&] { c.call(*scene.channel); }), c.code) << c.what;
    EXPECT_EQ(scene.Sent(), std::vector<std::string>{});
}

// A CR, LF or NUL anywhere in a location is refused as given, before ".." could remove the segment that
// holds it and leave the command acting on another path (or carrying a second command to the server).
TEST(CommandsTest, LineBreaksBehindDotDotAreRefusedBeforeAnythingIsSent) {
    const struct {
        const char* what;
        Call call;
    } cases[] = {
        {"ChMod that would become 'SITE CHMOD 644 /'", ChMod("/x%0D%0A/..", 0644)},
        {"Rename whose target would become 'RNTO ./'", Rename("/pub/a.txt", "/pub/b%0D%0A/..")},
        {"Rename with a NUL in the source", Rename("/pub/x%00/../a.txt", "/pub/b.txt")},
        {"RemoveFile with a NUL behind '..'", RemoveFile("/pub/x%00/../a.txt")},
        {"RemoveDir with a second command behind '..'", RemoveDir("/pub/x%0D%0ARMD%20full/../empty")},
        {"MkDir with a LF behind '..'", MkDir("/pub/x%0A/../new")},
        {"ChDir with a CR behind '..'", ChDir("/pub/x%0D/../full")},
        {"IsDirectory with a LF behind '..'", IsDirectory("/pub/x%0A/../full")},
        {"FileNameExists with a LF behind '..'", FileNameExists("/pub/x%0A/../a.txt")},
        {"GetTimeStamp with a LF behind '..'", GetTimeStamp("/pub/x%0A/../a.txt")},
        {"GetData with a LF behind '..'", GetData("/pub/x%0A/../a.txt")},
        {"PutData with a LF behind '..'", PutData("/pub/x%0A/../new.txt")},
        {"CopyPermissions to a name with a second command", CopyPermissions("/pub/a.txt", "/pub/a%0D%0ADELE%20a.txt")},
        {"CopyPermissions to a line break behind '..'", CopyPermissions("/pub/a.txt", "/x%0D%0A/..")},
    };
    for (const auto& c : cases) {
        Scene scene;
        EXPECT_EQ(ErrorOf([&] { c.call(*scene.channel); }), Error::InvalidName) << c.what;
        EXPECT_EQ(scene.Sent(), std::vector<std::string>{}) << c.what;
        EXPECT_TRUE(scene.server.Exists("/pub/a.txt") && scene.server.Exists("/pub/full") &&
                    scene.server.Exists("/pub/empty") && !scene.server.Exists("/pub/new") &&
                    !scene.server.Exists("/pub/new.txt"))
            << c.what;
    }
}

// The bytes that go out are checked after the conversion to the server's character set: in IBM037 the
// UTF-8 character U+008E becomes 0x0A, a line feed, and the rest below spells "RMD /pub/empty" in ASCII.
TEST(CommandsTest, NamesWhoseServerBytesHoldALineBreakAreRefused) {
    const std::string injected = Kavri::Transcoder::EncodingToUTF8("\nRMD /pub/empty", "IBM037");
    ASSERT_EQ(injected.find_first_of(std::string("\r\n\0/", 4)), std::string::npos);
    const std::string name = "/pub/x" + injected;
    const std::string unconvertible = "/pub/\xe2\x82\xac";  // the euro sign, which IBM037 lacks
    const struct {
        const char* what;
        Call call;
    } cases[] = {
        {"ChMod", ChMod(name, 0644)},
        {"GetTimeStamp", GetTimeStamp(name)},
        {"Rename of the source", Rename(name, "/pub/b.txt")},
        {"Rename to the target", Rename("/pub/a.txt", name)},
        {"MkDir", MkDir(name)},
        {"RemoveFile", RemoveFile(name)},
        {"RemoveDir", RemoveDir(name)},
        {"ChDir", ChDir(name)},
        {"IsDirectory", IsDirectory(name)},
        {"FileNameExists", FileNameExists(name)},
        {"GetData", GetData(name)},
        {"PutData", PutData(name)},
        {"GetData of a directory name", GetData(name + "/a.txt")},
        {"CopyPermissions to the name", CopyPermissions("/pub/a.txt", name)},
        {"CopyPermissions to a name the character set cannot hold", CopyPermissions("/pub/a.txt", unconvertible)},
    };
    for (const auto& c : cases) {
        Scene scene;
        scene.channel->SetProperties({{"PathnameCharacterSet", "IBM037"}}, nullptr, false);
        EXPECT_EQ(ErrorOf([&] { c.call(*scene.channel); }), Error::InvalidName) << c.what;
        EXPECT_EQ(scene.Sent(), std::vector<std::string>{}) << c.what;
        EXPECT_TRUE(scene.server.Exists("/pub/empty")) << c.what;
    }
}

Call GetDirListing(const std::string& path, int mode = 1) {
    return [path, mode](NetChannel& channel) {
        std::vector<DirEntry> entries;
        channel.GetDirListing(Kavri::URI(path), entries, mode, nullptr, false);
    };
}

// libcurl refuses a URL whose path holds a control character. A call that needs the name in its URL (a
// transfer, a listing, a command in that directory) is refused before anything is sent, and the
// connection stays; a call that names it in a command of its own goes on.
TEST(CommandsTest, ControlCharactersAreRefusedInUrlsAndSentInCommands) {
    for (const std::string c : {"\t", "\x1b", "\x01", "\x1f"}) {
        SCOPED_TRACE(testing::PrintToString(c));
        const std::string file = "/pub/a" + c + "b";
        const std::string directory = "/pub/d" + c + "ir";
        Scene scene;
        scene.server.AddFile(file, "abc");
        scene.server.AddFile(directory + "/x.txt", "x");
        const struct {
            const char* what;
            Call call;
        } refused[] = {
            {"GetData", GetData(file)},
            {"PutData", PutData(file)},
            {"GetDirListing", GetDirListing(directory + "/")},
            {"GetData in the directory", GetData(directory + "/x.txt")},
            {"RemoveFile in the directory", RemoveFile(directory + "/x.txt")},
            {"MkDir in the directory", MkDir(directory + "/new")},
            {"ChDir", ChDir(directory + "/")},
            {"CopyPermissions into the directory", CopyPermissions("/pub/a.txt", directory + "/x.txt")},
        };
        for (const auto& r : refused) EXPECT_EQ(ErrorOf([&] { r.call(*scene.channel); }), Error::InvalidName) << r.what;
        EXPECT_EQ(scene.Sent(), std::vector<std::string>{});

        const struct {
            const char* what;
            Call call;
            std::string command;  // one of the commands sent
        } carried[] = {
            {"GetFileSize", GetFileSize(file), "SIZE a" + c + "b"},
            {"GetTimeStamp", GetTimeStamp(file), "MDTM a" + c + "b"},
            {"FileNameExists", FileNameExists(file), "CWD /pub/a" + c + "b"},
            {"IsDirectory", IsDirectory(directory), "CWD /pub/d" + c + "ir"},
            {"CopyPermissions from the name", CopyPermissions(file, "/pub/a.txt"), "SITE CHMOD 644 a.txt"},
            {"Rename", Rename(file, "/pub/c" + c + "d"), "RNTO c" + c + "d"},
            {"RemoveFile", RemoveFile("/pub/c" + c + "d"), "DELE c" + c + "d"},
        };
        for (const auto& k : carried) {
            const size_t before = scene.server.Commands().size();
            EXPECT_EQ(ErrorOf([&] { k.call(*scene.channel); }), -1) << k.what;
            const std::vector<std::string> sent = test::WithoutDataSetUp(scene.server.Commands(), before);
            EXPECT_NE(std::find(sent.begin(), sent.end(), k.command), sent.end()) << k.what;
        }
        EXPECT_FALSE(scene.server.Exists(file) || scene.server.Exists("/pub/c" + c + "d"));
        EXPECT_EQ(scene.server.ConnectionCount(), 1u);
    }
    // DEL is no control character to libcurl's URLs.
    Scene scene;
    scene.server.AddFile("/pub/a\x7f" "b", "abc");
    EXPECT_EQ(ErrorOf([&] { GetData("/pub/a\x7f" "b")(*scene.channel); }), -1);
    EXPECT_EQ(scene.Sent(), (std::vector<std::string>{"CWD /pub", "SIZE a\x7f" "b", "RETR a\x7f" "b"}));
}

// The size of a name no URL may carry is asked by command, in binary mode; where libcurl believes the
// connection to be in ASCII mode, that mode is set again, also after a refusal, so that an ASCII
// transfer after it runs in ASCII mode.
TEST(CommandsTest, TheSizeOfANameNoUrlMayCarryIsAskedInBinaryModeAndTheModeRestored) {
    test::FakeServerChannel scene;
    scene.server.AddFile("/pub/a\tb", "abc");
    scene.server.AddFile("/pub/x.txt", "x");
    scene.Connect({{"XfrTyp", "A"}});
    size_t mark = scene.server.Commands().size();
    const auto sent = [&] {
        const std::vector<std::string> all = scene.server.Commands();
        std::vector<std::string> commands;
        for (size_t i = mark; i < all.size(); ++i)
            if (all[i] != "EPSV" && all[i] != "PASV") commands.push_back(all[i]);
        mark = all.size();
        return commands;
    };
    long long size = 0;
    scene.channel->GetFileSize(Kavri::URI("/pub/a\tb"), size, nullptr, false);
    EXPECT_EQ(size, 3);
    EXPECT_EQ(sent(), (std::vector<std::string>{"CWD /pub", "TYPE I", "SIZE a\tb"}));

    std::vector<DirEntry> entries;
    scene.channel->GetDirListing(Kavri::URI("/pub/"), entries, 1, nullptr, false);
    EXPECT_EQ(sent(), (std::vector<std::string>{"TYPE A", "LIST"}));
    scene.channel->GetFileSize(Kavri::URI("/pub/a\tb"), size, nullptr, false);
    EXPECT_EQ(sent(), (std::vector<std::string>{"TYPE I", "SIZE a\tb", "TYPE A"}));
    scene.server.OnCommand("SIZE", Response::Reply("550 Could not get file size."), 1);
    EXPECT_EQ(ErrorOf([&] { scene.channel->GetFileSize(Kavri::URI("/pub/a\tb"), size, nullptr, false); }),
              Error::AccessDenied);
    const std::vector<std::string> refused = sent();
    ASSERT_GE(refused.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(refused.begin(), refused.begin() + 3),
              (std::vector<std::string>{"TYPE I", "SIZE a\tb", "TYPE A"}));
    std::ostringstream sink;
    scene.channel->GetData(Kavri::URI("/pub/x.txt"), sink, nullptr, false);
    EXPECT_EQ(sent(), (std::vector<std::string>{"RETR x.txt"}));
}

// Only the names are converted: "/" stays the separator, although IBM037 and IBM1047 make the character 0x61.
TEST(CommandsTest, PathsGoOutWithTheirNamesConvertedAndTheirSeparatorsKept) {
    ASSERT_EQ(Kavri::Transcoder::UTF8ToEncoding("/a", "IBM037"), "\x61\x81");
    for (const std::string charset : {"IBM037", "IBM1047"}) {
        SCOPED_TRACE(charset);
        const auto e = [&](const std::string& name) { return Kavri::Transcoder::UTF8ToEncoding(name, charset); };
        test::FakeServerChannel scene;
        scene.server.AddFile("/" + e("a"), "abc");
        scene.server.AddFile("/" + e("pub") + "/" + e("b.txt"), "b");
        scene.server.AddDirectory("/" + e("pub") + "/" + e("sub"));
        scene.Connect({{"PathnameCharacterSet", charset}});
        size_t mark = scene.server.Commands().size();
        const auto sent = [&] {
            const std::vector<std::string> commands = test::WithoutDataSetUp(scene.server.Commands(), mark);
            mark = scene.server.Commands().size();
            return commands;
        };

        long long size = 0;
        scene.channel->GetFileSize(Kavri::URI("/a"), size, nullptr, false);
        EXPECT_EQ(size, 3);
        EXPECT_EQ(sent(), (std::vector<std::string>{"CWD /", "SIZE " + e("a"), "REST 0"}));
        std::ostringstream sink;
        scene.channel->GetData(Kavri::URI("/pub/b.txt"), sink, nullptr, false);
        EXPECT_EQ(sink.str(), "b");
        EXPECT_EQ(sent(), (std::vector<std::string>{"CWD /" + e("pub"), "SIZE " + e("b.txt"), "RETR " + e("b.txt")}));
        std::vector<DirEntry> entries;
        scene.channel->GetDirListing(Kavri::URI("/pub/sub/"), entries, 1, nullptr, false);
        EXPECT_EQ(sent(), (std::vector<std::string>{"CWD /" + e("pub") + "/" + e("sub"), "LIST"}));
        scene.channel->Rename(Kavri::URI("/pub/b.txt"), Kavri::URI("/pub/sub/c.txt"), nullptr, false);
        EXPECT_EQ(sent(), (std::vector<std::string>{"CWD /" + e("pub"), "RNFR " + e("b.txt"),
                                                    "RNTO " + e("sub") + "/" + e("c.txt")}));
        EXPECT_TRUE(scene.server.Exists("/" + e("pub") + "/" + e("sub") + "/" + e("c.txt")));
        bool isDirectory = false;
        scene.channel->IsDirectory(Kavri::URI("/pub/sub"), isDirectory, nullptr, false);
        EXPECT_TRUE(isDirectory);
        EXPECT_EQ(sent(), (std::vector<std::string>{"CWD /", "CWD /" + e("pub") + "/" + e("sub")}));
        // The directory the server reports comes back the same way: its names converted, its "/" kept.
        scene.channel->ChDir(Kavri::URI("/pub/sub/"), nullptr, false);
        Kavri::URI directory;
        scene.channel->GetCWD(directory, nullptr, false);
        EXPECT_EQ(directory.GetPath(), "/pub/sub/");
    }
}

TEST(CommandsTest, CommandsRunInTheParentDirectoryAndChangeTheTree) {
    Scene scene;
    MkDir("/pub/new")(*scene.channel);
    ChMod("/pub/a.txt", 0755)(*scene.channel);
    RemoveFile("/pub/full/b.txt")(*scene.channel);
    RemoveDir("/pub/full")(*scene.channel);
    EXPECT_EQ(scene.Sent(), (std::vector<std::string>{"CWD /pub", "MKD new", "SITE CHMOD 755 a.txt", "CWD /pub/full", "DELE b.txt", "CWD /pub",
                                                      "RMD full"}));
    EXPECT_TRUE(scene.server.Exists("/pub/new"));
    EXPECT_FALSE(scene.server.Exists("/pub/full"));
}

// Each refusal on a fresh scene: what the server was told to say, what the channel sent, in which order,
// and which code came back.
TEST(CommandsTest, RefusalsAreSortedByProbesOfThePath) {
    struct Script {
        std::string verb;
        std::string argument;
        std::string reply;
    };
    const struct {
        const char* what;
        std::vector<Script> scripts;
        Call call;
        int code;
        std::vector<std::string> sent;
    } cases[] = {
        {"MkDir of a directory that exists",
         {},
         MkDir("/pub/empty"),
         Error::AlreadyExists,
         {"CWD /pub", "MKD empty", "CWD /home/user", "CWD /pub/empty"}},
        {"MkDir refused where nothing exists",
         {{"MKD", "new", "550 Permission denied."}},
         MkDir("/pub/new"),
         Error::AccessDenied,
         {"CWD /pub", "MKD new", "CWD /home/user", "CWD /pub/new", "CWD /pub", "RNFR new"}},
        {"MkDir in a missing parent",
         {},
         MkDir("/gone/new"),
         Error::NotFound,
         {"CWD /gone", "CWD /home/user", "CWD /gone/", "CWD /", "RNFR gone"}},
        {"MkDir in a parent that cannot be entered",
         {{"CWD", "/pub", "550 Permission denied."}},
         MkDir("/pub/new"),
         Error::AccessDenied,
         {"CWD /pub", "CWD /home/user", "CWD /pub/"}},
        {"RemoveFile refused",
         {{"DELE", "a.txt", "550 Permission denied."}},
         RemoveFile("/pub/a.txt"),
         Error::AccessDenied,
         {"CWD /pub", "DELE a.txt", "CWD /home/user", "CWD /pub/a.txt", "CWD /pub", "RNFR a.txt",
          "RNTO a.txt"}},
        {"RemoveFile of a missing file",
         {},
         RemoveFile("/pub/none.txt"),
         Error::NotFound,
         {"CWD /pub", "DELE none.txt", "CWD /home/user", "CWD /pub/none.txt", "CWD /pub",
          "RNFR none.txt"}},
        {"RemoveFile refused with a reply below 450",
         {{"DELE", "a.txt", "440 Odd."}},
         RemoveFile("/pub/a.txt"),
         Error::UnexpectedReply,
         {"CWD /pub", "DELE a.txt"}},
        {"ChMod the server does not know",
         {{"SITE", "CHMOD 644 a.txt", "502 Command not implemented."}},
         ChMod("/pub/a.txt", 0644),
         Error::NotSupported,
         {"CWD /pub", "SITE CHMOD 644 a.txt"}},
        {"ChMod with a negative mode, written as its 32-bit pattern",
         {},
         ChMod("/pub/a.txt", -1),
         Error::NotSupported,
         {"CWD /pub", "SITE CHMOD 37777777777 a.txt"}},
        {"ChMod of a missing file",
         {},
         ChMod("/pub/none.txt", 0755),
         Error::NotFound,
         {"CWD /pub", "SITE CHMOD 755 none.txt", "CWD /home/user", "CWD /pub/none.txt", "CWD /pub", "RNFR none.txt"}},
        {"ChMod refused",
         {{"SITE", "CHMOD 755 a.txt", "550 Permission denied."}},
         ChMod("/pub/a.txt", 0755),
         Error::AccessDenied,
         {"CWD /pub", "SITE CHMOD 755 a.txt", "CWD /home/user", "CWD /pub/a.txt", "CWD /pub",
          "RNFR a.txt", "RNTO a.txt"}},
        {"RemoveDir of a directory with entries",
         {},
         RemoveDir("/pub/full"),
         Error::DirectoryNotEmpty,
         {"CWD /pub", "RMD full", "CWD /pub/full", "LIST"}},
        {"RemoveDir refused for an empty directory",
         {{"RMD", "empty", "550 Permission denied."}},
         RemoveDir("/pub/empty"),
         Error::AccessDenied,
         {"CWD /pub", "RMD empty", "CWD /pub/empty", "LIST"}},
        {"RemoveDir of a missing directory",
         {},
         RemoveDir("/pub/gone"),
         Error::NotFound,
         {"CWD /pub", "RMD gone", "CWD /pub/gone", "CWD /home/user", "CWD /pub/gone",
          "CWD /pub/gone/", "CWD /pub", "RNFR gone"}},
        {"ChDir into a file",
         {},
         ChDir("/pub/a.txt"),
         Error::AccessDenied,
         {"CWD /pub/a.txt", "CWD /home/user", "CWD /pub/a.txt/", "CWD /pub", "RNFR a.txt",
          "RNTO a.txt"}},
        {"ChDir into a missing path",
         {},
         ChDir("/pub/gone"),
         Error::NotFound,
         {"CWD /pub/gone", "CWD /home/user", "CWD /pub/gone/", "CWD /pub", "RNFR gone"}},
        // Where a reply code decides alone, nothing is probed.
        {"ChMod refused with 504, the last code of a command not known",
         {{"SITE", "CHMOD 644 a.txt", "504 Not implemented for that parameter."}},
         ChMod("/pub/a.txt", 0644),
         Error::NotSupported,
         {"CWD /pub", "SITE CHMOD 644 a.txt"}},
        {"ChMod refused with 505, past those codes",
         {{"SITE", "CHMOD 644 a.txt", "505 Odd."}},
         ChMod("/pub/a.txt", 0644),
         Error::AccessDenied,
         {"CWD /pub", "SITE CHMOD 644 a.txt", "CWD /home/user", "CWD /pub/a.txt", "CWD /pub", "RNFR a.txt",
          "RNTO a.txt"}},
        {"Rename refused with 450",
         {{"RNTO", "b.txt", "450 Busy."}},
         Rename("/pub/a.txt", "/pub/b.txt"),
         Error::AlreadyExists,
         {"CWD /pub", "RNFR a.txt", "RNTO b.txt"}},
        {"Rename refused where the target is free",
         {{"RNTO", "b.txt", "553 Not allowed."}},
         Rename("/pub/a.txt", "/pub/b.txt"),
         Error::AccessDenied,
         {"CWD /pub", "RNFR a.txt", "RNTO b.txt", "CWD /home/user", "CWD /pub/a.txt", "CWD /pub", "RNFR a.txt",
          "RNTO a.txt", "CWD /home/user", "CWD /pub/b.txt", "CWD /pub", "RNFR b.txt"}},
        {"Rename of a source that RNFR refuses",
         {},
         Rename("/pub/none.txt", "/pub/b.txt"),
         Error::NotFound,
         {"CWD /pub", "RNFR none.txt"}},
        {"GetTimeStamp where MDTM is not known",
         {{"MDTM", "a.txt", "500 Unknown command."}},
         GetTimeStamp("/pub/a.txt"),
         -1,
         {"CWD /pub", "MDTM a.txt", "LIST"}},
        {"GetTimeStamp where MDTM is refused",
         {{"MDTM", "a.txt", "550 Not allowed."}},
         GetTimeStamp("/pub/a.txt"),
         -1,
         {"CWD /pub", "MDTM a.txt", "CWD /home/user", "CWD /pub/a.txt", "CWD /pub", "RNFR a.txt",
          "RNTO a.txt", "LIST"}},
        {"GetTimeStamp of a missing file refused with 550",
         {},
         GetTimeStamp("/pub/none.txt"),
         Error::NotFound,
         {"CWD /pub", "MDTM none.txt", "CWD /home/user", "CWD /pub/none.txt", "CWD /pub", "RNFR none.txt"}},
        {"GetData refused with 450",
         {{"RETR", "a.txt", "450 Busy."}},
         GetData("/pub/a.txt"),
         Error::AccessDenied,
         {"CWD /pub", "SIZE a.txt", "RETR a.txt", "CWD /home/user", "CWD /pub/a.txt", "CWD /pub",
          "RNFR a.txt", "RNTO a.txt"}},
        {"PutData refused where the file exists",
         {{"STOR", "a.txt", "553 Not allowed."}},
         PutData("/pub/a.txt"),
         Error::AccessDenied,
         {"CWD /pub", "STOR a.txt", "CWD /home/user", "CWD /pub/a.txt", "CWD /pub", "RNFR a.txt",
          "RNTO a.txt"}},
        {"PutData refused in a directory that exists",
         {{"STOR", "new.txt", "553 Not allowed."}},
         PutData("/pub/new.txt"),
         Error::AccessDenied,
         {"CWD /pub", "STOR new.txt", "CWD /home/user", "CWD /pub/new.txt", "CWD /pub", "RNFR new.txt",
          "CWD /home/user", "CWD /pub/"}},
        {"A listing refused with 501",
         {{"LIST", "", "501 Bad option."}, {"LIST", ".", "501 Bad option."}},
         GetDirListing("/pub/full/"),
         Error::NotFound,
         {"CWD /pub/full", "LIST", "LIST ."}},
        {"A listing of names refused with 550 in a directory",
         {{"NLST", "", "550 No files found."}},
         GetDirListing("/pub/empty/", 0),
         -1,
         {"CWD /pub/empty", "NLST", "CWD /home/user", "CWD /pub/empty"}},
        {"A listing of names refused with 451 in a directory",
         {{"NLST", "", "451 Local error."}},
         GetDirListing("/pub/empty/", 0),
         Error::TransferFailed,
         {"CWD /pub/empty", "NLST", "CWD /home/user", "CWD /pub/empty"}},
    };
    for (const auto& c : cases) {
        Scene scene;
        for (const Script& script : c.scripts)
            scene.server.OnCommand(script.verb, script.argument, Response::Reply(script.reply), 1);
        EXPECT_EQ(ErrorOf([&] { c.call(*scene.channel); }), c.code) << c.what;
        EXPECT_EQ(test::ComparableWithLibcurl788(scene.Sent(), "/home/user"),
                  test::ComparableWithLibcurl788(c.sent, "/home/user"))
            << c.what;
        EXPECT_EQ(scene.CwdPath(), "/home/user/") << c.what;
    }
}

TEST(CommandsTest, ChDirTakesTheDirectoryTheServerReports) {
    Scene scene;
    scene.server.AddDirectory("/srv/empty");
    scene.server.OnCommand("PWD", Response::Reply("257 \"/srv/docs\" is the current directory"), 1);
    ChDir("/pub/full")(*scene.channel);
    EXPECT_EQ(scene.Sent(), (std::vector<std::string>{"CWD /pub/full", "PWD"}));
    EXPECT_EQ(scene.CwdPath(), "/srv/docs/");

    ChDir("../empty")(*scene.channel);
    EXPECT_EQ(scene.CwdPath(), "/srv/empty/") << "relative to the reported directory";
}

TEST(CommandsTest, ChDirKeepsTheCurrentDirectoryWhenThePwdReplyIsUnusable) {
    Scene scene;
    scene.server.OnCommand("PWD", Response::Reply("257"), 1);
    EXPECT_EQ(ErrorOf([&] { ChDir("/pub/full")(*scene.channel); }), Error::Cancelled);
    EXPECT_EQ(scene.CwdPath(), "/home/user/");
    ChDir("/pub/full")(*scene.channel);
    EXPECT_EQ(scene.CwdPath(), "/pub/full/") << "the connection serves the next command";
}

// The probes move the server's working directory behind libcurl's back; a relative command after them
// must still reach the current directory. Decoys of the same name sit where the probes and libcurl's
// return to the login directory leave the server.
TEST(CommandsTest, RelativeCommandsAfterProbesReachTheCurrentDirectory) {
    Scene scene;
    scene.server.AddFile("/home/user/a.txt", "decoy");
    scene.server.AddFile("/pub/full/a.txt", "decoy");
    ChDir("/pub")(*scene.channel);
    bool isDirectory = false;
    scene.channel->IsDirectory(Kavri::URI("full"), isDirectory, nullptr, false);
    ASSERT_TRUE(isDirectory);
    RemoveFile("a.txt")(*scene.channel);
    EXPECT_FALSE(scene.server.Exists("/pub/a.txt"));

    scene.channel->IsDirectory(Kavri::URI("full"), isDirectory, nullptr, false);
    MkDir("a.txt")(*scene.channel);
    EXPECT_TRUE(scene.server.Exists("/pub/a.txt"));
    EXPECT_EQ(scene.server.ReadFile("/home/user/a.txt"), "decoy");
    EXPECT_EQ(scene.server.ReadFile("/pub/full/a.txt"), "decoy");
}

}  // namespace
}  // namespace KavriWirna
