// Every call that a server's known departure from the usual answers would mislead, run against a fake
// server that plays that departure: the answer, the error code and the commands on the wire.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "WirnaFTP/WirnaFTP.h"
#include "support/ConnectedChannel.h"
#include "support/ErrorCode.h"
#include "support/FakeFtpServer.h"
#include "support/RecordingListener.h"

namespace KavriWirna {
namespace {

using test::ErrorOf;
using test::FakeFtpServer;
using test::Quirk;

// A server playing one quirk, with a small tree; the channel connects at the root unless a row
// connects itself.
struct QuirkScene : test::FakeServerChannel {
    explicit QuirkScene(Quirk quirk) {
        server.Play(quirk);
        server.AddFile("/pub/a.txt", "a");
        server.AddFile("/pub/empty.txt", "");
        server.AddFile("/pub/full/b.txt", "b");
        server.AddFile("/tree/sub/g.txt", "g");
        server.AddLink("/tree/sub/up", "..");
        server.AddLink("/tree/sub/here", ".");
        server.AddLink("/tree/sub/to-g", "g.txt");
    }

    // The commands received since the last call, without the set-up of data connections.
    std::vector<std::string> Sent() {
        const std::vector<std::string> all = server.Commands();
        std::vector<std::string> sent = test::WithoutDataSetUp(all, mark);
        mark = all.size();
        return sent;
    }
    void Start() {
        Connect();
        mark = server.Commands().size();
    }

    bool Exists(const std::string& path) {
        bool exists = false;
        channel->FileNameExists(Kavri::URI(path), exists, nullptr, false);
        return exists;
    }
    std::string Download(const std::string& path) {
        std::ostringstream sink;
        channel->GetData(Kavri::URI(path), sink, nullptr, false);
        return "\"" + sink.str() + "\"";
    }
    // Each entry as "name" with "/" for a directory, "@" for a link and "@/" for a link to a directory, then
    // its permission bits in octal where given; then the notes the listing put in the trace.
    std::string List(const std::string& path, int mode) {
        std::vector<DirEntry> entries;
        test::RecordingListener listener;
        channel->GetDirListing(Kavri::URI(path), entries, mode, &listener, false);
        std::string text;
        for (const DirEntry& entry : entries) {
            text += text.empty() ? "" : " ";
            text += entry.uri.GetPath();
            if (entry.type == DirEntry::SymbolicLink) text += "@";
            if (entry.DenotesDirectory()) text += "/";
            if (entry.permissions != 0) {
                std::ostringstream bits;
                bits << std::oct << entry.permissions;
                text += ":" + bits.str();
            }
        }
        for (const std::string& line : listener.StatusLines())
            if (line.rfind(" * ", 0) == 0) text += " |" + line;
        return text;
    }

    size_t mark = 0;
};

constexpr int kSucceeds = -1;

// Two calls in a row on one connection, their answers joined by " + ".
template <typename First, typename Second>
std::string Both(const First& first, const Second& second, QuirkScene& scene) {
    const std::string answer = first(scene);
    return answer + " + " + second(scene);
}

TEST(ServerQuirksTest, EveryCallGivesTheRightAnswerOnServersThatDiffer) {
    using Call = std::function<std::string(QuirkScene&)>;
    const auto exists = [](const char* path) {
        return [path](QuirkScene& scene) { return std::string(scene.Exists(path) ? "yes" : "no"); };
    };
    const auto download = [](const char* path) { return [path](QuirkScene& scene) { return scene.Download(path); }; };
    const auto list = [](const char* path, int mode) {
        return [path, mode](QuirkScene& scene) { return scene.List(path, mode); };
    };
    const struct {
        const char* what;
        Quirk quirk;
        Call call;  // runs on a connected scene, unless it connects itself
        std::string answer;
        int code;
        std::vector<std::string> sent;
    } cases[] = {
        // RNFR accepts any name: the RNTO of the probe tells.
        {"a missing file does not exist", Quirk::RenameFromAnyName, exists("/pub/gone.txt"), "no", kSucceeds,
         {"CWD /pub/gone.txt", "CWD /pub", "RNFR gone.txt", "RNTO gone.txt"}},
        {"a file exists", Quirk::RenameFromAnyName, exists("/pub/a.txt"), "yes", kSucceeds,
         {"CWD /pub/a.txt", "CWD /pub", "RNFR a.txt", "RNTO a.txt"}},
        {"the download of a missing file", Quirk::RenameFromAnyName, download("/pub/gone.txt"), "", Error::NotFound,
         {"CWD /pub", "SIZE gone.txt", "CWD /", "CWD /pub/gone.txt", "CWD /pub", "RNFR gone.txt", "RNTO gone.txt"}},
        {"the rename of a missing file onto an existing one", Quirk::RenameFromAnyName,
         [](QuirkScene& scene) {
             scene.channel->Rename(Kavri::URI("/pub/gone.txt"), Kavri::URI("/pub/a.txt"), nullptr, false);
             return std::string();
         },
         "", Error::NotFound,
         {"CWD /pub", "RNFR gone.txt", "RNTO a.txt", "CWD /", "CWD /pub/gone.txt", "CWD /pub", "RNFR gone.txt",
          "RNTO gone.txt"}},
        {"a change into a missing directory", Quirk::RenameFromAnyName,
         [](QuirkScene& scene) {
             scene.channel->ChDir(Kavri::URI("/pub/gone/"), nullptr, false);
             return std::string();
         },
         "", Error::NotFound, {"CWD /pub/gone", "CWD /", "CWD /pub/gone/", "CWD /pub", "RNFR gone", "RNTO gone"}},
        {"a connect to a missing start directory", Quirk::RenameFromAnyName,
         [](QuirkScene& scene) {
             scene.channel->CloseConnection(nullptr, false);
             test::ConnectWithoutClockProbe(*scene.channel, scene.server.Url("/pub/gone/"));
             return std::string();
         },
         "", Error::NotFound,
         {"QUIT", "USER user", "PASS secret", "PWD", "FEAT", "CWD pub/gone/", "CWD /pub/gone/", "CWD /pub",
          "RNFR gone", "RNTO gone", "QUIT"}},
        {"the removal of a missing file", Quirk::RenameFromAnyName,
         [](QuirkScene& scene) {
             scene.channel->RemoveFile(Kavri::URI("/pub/gone.txt"), nullptr, false);
             return std::string();
         },
         "", Error::NotFound,
         {"CWD /pub", "DELE gone.txt", "CWD /", "CWD /pub/gone.txt", "CWD /pub", "RNFR gone.txt", "RNTO gone.txt"}},
        // NLST and LIST want an argument: "." once, and from then on.
        {"names", Quirk::NameListNeedsArgument,
         [&](QuirkScene& scene) { return Both(list("/pub", 0), list("/pub/full", 0), scene); },
         "a.txt empty.txt full | * the server refused \"NLST\": listing with \"NLST .\" + b.txt", kSucceeds,
         {"CWD /pub", "NLST", "NLST .", "CWD /pub/full", "NLST ."}},
        {"entries", Quirk::NameListNeedsArgument, list("/pub", 1),
         "a.txt:644 empty.txt:644 full/:755 | * the server refused \"LIST\": listing with \"LIST .\"", kSucceeds,
         {"CWD /pub", "LIST", "LIST ."}},
        // LIST takes one-letter flags only.
        {"entries with the hidden ones", Quirk::ListTakesSingleFlags,
         [&](QuirkScene& scene) { return Both(list("/pub", 2), list("/pub/full", 2), scene); },
         "a.txt:644 empty.txt:644 full/:755 | * the server refused \"LIST -al\": listing with \"LIST -a\" + "
         "b.txt:644",
         kSucceeds, {"CWD /pub", "LIST -al", "LIST -a", "CWD /pub/full", "LIST -a"}},
        // SIZE without its number: the size is unknown, as after a refusal.
        {"the download of an empty file", Quirk::SizeWithoutNumber, download("/pub/empty.txt"), "\"\"", kSucceeds,
         {"CWD /pub", "SIZE empty.txt", "RETR empty.txt"}},
        // Facts sent only when asked for: "OPTS MLST" once per login, then the listing and the queries
        // have them.
        {"entries, and what the login asked", Quirk::FactsOnRequest,
         [&](QuirkScene& scene) {
             std::string answer = scene.List("/pub", 1);
             for (const std::string& command : scene.server.ConnectionCommands(0))
                 if (command == "FEAT" || command.rfind("OPTS", 0) == 0) answer += " | " + command;
             return answer;
         },
         "a.txt:644 empty.txt:644 full/:755 | FEAT | OPTS MLST type;size;modify;perm;unix.mode;unique;", kSucceeds,
         {"CWD /pub", "MLSD"}},
        {"permissions copied", Quirk::FactsOnRequest,
         [](QuirkScene& scene) {
             scene.channel->CopyPermissions(Kavri::URI("/pub/full/"), Kavri::URI("/pub/a.txt"), nullptr, false);
             return std::string();
         },
         "", kSucceeds, {"MLST /pub/full", "CWD /pub", "SITE CHMOD 755 a.txt"}},
        {"a missing file: MLST of it and of its parent", Quirk::FactsOnRequest, exists("/pub/gone.txt"), "no",
         kSucceeds, {"MLST /pub/gone.txt", "MLST /pub"}},
        // MLSD named in FEAT but not understood: the listing, and the bits a copy reads from it, come from
        // LIST, and MLSD is not asked again.
        {"entries twice", Quirk::MachineDirectoryListingUnknown,
         [&](QuirkScene& scene) { return Both(list("/pub", 1), list("/pub", 1), scene); },
         "a.txt:644 empty.txt:644 full/:755 | * the server refused \"MLSD\": listing with \"LIST\" + "
         "a.txt:644 empty.txt:644 full/:755",
         kSucceeds, {"CWD /pub", "MLSD", "LIST", "LIST"}},
        {"permissions copied from a listing", Quirk::MachineDirectoryListingUnknown,
         [](QuirkScene& scene) {
             scene.channel->CopyPermissions(Kavri::URI("/pub/full/"), Kavri::URI("/pub/a.txt"), nullptr, false);
             return std::string();
         },
         "", kSucceeds, {"MLST /pub/full", "MLST /pub/full", "CWD /pub", "MLSD", "LIST", "SITE CHMOD 755 a.txt"}},
        // MLSD shows links as what they lead to: "unique" tells a link to the listed directory or its
        // parent; a link to anything else looks like what it leads to.
        {"entries with links to the directory and its parent", Quirk::MachineListingFollowsLinks,
         list("/tree/sub", 1), "g.txt:644 here@/:755 to-g:644 up@/:755", kSucceeds, {"CWD /tree/sub", "MLSD"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QuirkScene scene(c.quirk);
        scene.Start();
        std::string answer;
        EXPECT_EQ(ErrorOf([&] { answer = c.call(scene); }), c.code);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(test::ComparableWithLibcurl788(scene.Sent(), "/"), test::ComparableWithLibcurl788(c.sent, "/"));
    }
}

}  // namespace
}  // namespace KavriWirna
