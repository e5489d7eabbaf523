// The FTP commands each of the twenty channel operations sends in steady state, as the fake server
// records them: the last of a few calls on one connection, the fewest commands the protocol needs for it,
// and the cause of every command beyond those. No timing: the figures are the commands, shown after the table.
// Then the same calls through a delay link of 20 ms a round trip, timed: what each call costs on a network.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Comparison.h"
#include "ServerFixtures.h"
#include "support/DelayLink.h"
#include "support/FakeFtpServer.h"
#include "support/GeneratedStreams.h"
#include "support/RealFtpServer.h"
#include "support/RecordingListener.h"

namespace KavriWirna {
namespace bench {
namespace {

constexpr int kCalls = 4;  // the last one is shown
// The protocol trace's prefix of a sent line (ProtocolTrace::kSentPrefix).
constexpr const char* kSentPrefix = " > ";
constexpr const char* kGroupPrefix = "commands.";
// The same calls over a delay link of 10 ms each way, 20 ms a round trip.
constexpr const char* kDelayedGroupPrefix = "rtt20ms.";
constexpr std::chrono::milliseconds kDelayedOneWay{10};

// Each call gets its own names where the operation changes the tree: "<name><call>".
std::string Numbered(const char* name, int call) { return std::string("/cmd/") + name + std::to_string(call); }

// The server a row's calls run on: how to make a file or a directory there, and the channel properties
// it needs (its TLS settings).
struct Place {
    std::function<void(const std::string& path, const std::string& content)> addFile;
    std::function<void(const std::string& path)> addDirectory;
    PropertyList properties;
};

struct Row {
    const char* operation;
    // Makes what call `call` needs on the server or the channel, before it (not counted).
    void (*prepare)(Place& place, NetChannel& channel, const std::string& url, int call);
    void (*call)(NetChannel& channel, const std::string& url, int call, NetChannelListener* listener);
    int fewest;
    const char* cause;  // of the commands beyond the fewest; empty: none
    // The same on a server whose FEAT lists MLST (pure-ftpd, proftpd); -1: as above.
    int fewestWithMlst = -1;
    const char* causeWithMlst = "";
    int tlsCommands = 0;  // commands the protocol adds with TLS (AUTH TLS, PBSZ, PROT)
};

void Nothing(Place&, NetChannel&, const std::string&, int) {}

const Row kRows[] = {
    // With the default properties: the clock probe on.
    {"OpenConnection",
     [](Place& place, NetChannel& channel, const std::string&, int) {
         channel.CloseConnection(nullptr, false);
         channel.SetProperties(place.properties, nullptr, false);
         channel.SetProperties({{"DirListUTC", "true"}}, nullptr, false);
     },
     [](NetChannel& channel, const std::string& url, int, NetChannelListener* listener) {
         channel.OpenConnection(Kavri::URI(url + "cmd/"), listener, false);
     },
     4, "PWD after the login: libcurl's own, for its entry path (its reply gives the login directory too); FEAT: "
     "the server's features, once per login (\"MLSD\" \"auto\"); the clock probe (DirListUTC) where the server "
     "has no MLSD: CWD /cmd (libcurl enters the start directory by its absolute path; the connect's CWD was "
     "relative to the login directory), EPSV, TYPE I, STOR, EPSV, TYPE A, LIST, DELE: a file written, listed "
     "and removed to read the server's clock",
     4, "PWD after the login: libcurl's own, for its entry path; FEAT: the server's features, once per login; "
     "OPTS UTF8 ON: FEAT lists UTF8 and names go out in UTF-8, asked once per login (no clock probe: MLSD "
     "times are UTC)",
     3},
    {"CloseConnection",
     [](Place& place, NetChannel& channel, const std::string& url, int call) {
         channel.SetProperties(place.properties, nullptr, false);
         if (call > 0) channel.OpenConnection(Kavri::URI(url + "cmd/"), nullptr, false);
     },
     [](NetChannel& channel, const std::string&, int, NetChannelListener* listener) { channel.CloseConnection(listener, false); },
     1, ""},
    {"GetData", Nothing,
     [](NetChannel& channel, const std::string&, int, NetChannelListener* listener) {
         test::ChecksumSink sinkBuffer;
         std::ostream sink(&sinkBuffer);
         channel.GetData(Kavri::URI("file.bin"), sink, listener, false);
     },
     2, "SIZE: libcurl asks before RETR, for the download's total and its check that the whole file came (a "
        "shorter one fails)"},
    {"PutData", Nothing,
     [](NetChannel& channel, const std::string&, int call, NetChannelListener* listener) {
         std::istringstream source("0123456789");
         channel.PutData(source, Kavri::URI(Numbered("put", call)), false, listener, false);
     },
     2, ""},
    {"FileNameExists", Nothing,
     [](NetChannel& channel, const std::string&, int, NetChannelListener* listener) {
         bool exists = false;
         channel.FileNameExists(Kavri::URI("file.bin"), exists, listener, false);
     },
     1, "the existence query without MLST: CWD into the path (a directory?), then RNFR and RNTO onto its own "
        "name in the parent (anything there? the rename changes nothing); CWD / before the raw CWD: a command "
        "that moves the server's directory goes from the server's root URL, so that libcurl enters the next "
        "call's directory afresh (libcurl cannot be told the server moved), and a CWD that succeeds between "
        "two refused ones, which some servers answer ever more slowly; CWD /cmd: libcurl enters the "
        "parent for RNFR",
     1, ""},
    {"IsDirectory", Nothing,
     [](NetChannel& channel, const std::string&, int, NetChannelListener* listener) {
         bool isDirectory = false;
         channel.IsDirectory(Kavri::URI("/cmd/sub"), isDirectory, listener, false);
     },
     1, "", 1, "CWD /cmd/sub: the MLST facts carry no \"perm\" (pure-ftpd), so whether the directory may be "
        "entered is asked"},
    {"GetFileSize", Nothing,
     [](NetChannel& channel, const std::string&, int, NetChannelListener* listener) {
         long long size = 0;
         channel.GetFileSize(Kavri::URI("file.bin"), size, listener, false);
     },
     1, ""},
    {"GetTimeStamp", Nothing,
     [](NetChannel& channel, const std::string&, int, NetChannelListener* listener) {
         Kavri::TimeStamp first, modified, third;
         channel.GetTimeStamp(Kavri::URI("file.bin"), first, modified, third, listener, false);
     },
     1, ""},
    {"Rename", [](Place& place, NetChannel&, const std::string&, int call) { place.addFile(Numbered("from", call), "x"); },
     [](NetChannel& channel, const std::string&, int call, NetChannelListener* listener) {
         channel.Rename(Kavri::URI(Numbered("from", call)), Kavri::URI(Numbered("to", call)), listener, false);
     },
     2, ""},
    {"RemoteCopy", Nothing,
     [](NetChannel& channel, const std::string&, int, NetChannelListener* listener) {
         try {
             channel.RemoteCopy(Kavri::URI("file.bin"), Kavri::URI("copy.bin"), listener, false);
         } catch (const WirnaException&) {  // not supported by FTP: sends nothing
         }
     },
     0, ""},
    {"GetCWD", Nothing,
     [](NetChannel& channel, const std::string&, int, NetChannelListener* listener) {
         Kavri::URI directory;
         channel.GetCWD(directory, listener, false);
     },
     0, ""},
    {"ChDir", Nothing,
     [](NetChannel& channel, const std::string&, int call, NetChannelListener* listener) {
         channel.ChDir(Kavri::URI(call % 2 ? "/cmd/sub/" : "/cmd/"), listener, false);
     },
     2, ""},
    {"MkDir", Nothing,
     [](NetChannel& channel, const std::string&, int call, NetChannelListener* listener) {
         channel.MkDir(Kavri::URI(Numbered("made", call)), listener, false);
     },
     1, ""},
    {"ChMod", Nothing,
     [](NetChannel& channel, const std::string&, int, NetChannelListener* listener) {
         channel.ChMod(Kavri::URI("file.bin"), 0644, listener, false);
     },
     1, ""},
    {"CopyPermissions", Nothing,
     [](NetChannel& channel, const std::string&, int, NetChannelListener* listener) {
         channel.CopyPermissions(Kavri::URI("file.bin"), Kavri::URI("/cmd/sub/other.bin"), listener, false);
     },
     3, "CWD /cmd: libcurl enters the source's directory for its listing; CWD /cmd/sub: SITE CHMOD names the "
        "bare file in the target's directory, as ChMod does",
     2, "CWD /cmd/sub: SITE CHMOD names the bare file in the target's directory, as ChMod does"},
    {"GetDirListing", Nothing,
     [](NetChannel& channel, const std::string&, int, NetChannelListener* listener) {
         std::vector<DirEntry> entries;
         channel.GetDirListing(Kavri::URI("/cmd/sub/"), entries, 1, listener, false);
     },
     2, ""},
    {"RemoveFile", [](Place& place, NetChannel&, const std::string&, int call) { place.addFile(Numbered("gone", call), "x"); },
     [](NetChannel& channel, const std::string&, int call, NetChannelListener* listener) {
         channel.RemoveFile(Kavri::URI(Numbered("gone", call)), listener, false);
     },
     1, ""},
    {"RemoveDir", [](Place& place, NetChannel&, const std::string&, int call) { place.addDirectory(Numbered("dir", call)); },
     [](NetChannel& channel, const std::string&, int call, NetChannelListener* listener) {
         channel.RemoveDir(Kavri::URI(Numbered("dir", call)), listener, false);
     },
     1, ""},
    {"SetProperties", Nothing,
     [](NetChannel& channel, const std::string&, int, NetChannelListener* listener) {
         channel.SetProperties({{"CnTOut", "30"}}, listener, false);
     },
     0, ""},
    {"GetProperties", Nothing,
     [](NetChannel& channel, const std::string&, int, NetChannelListener* listener) {
         PropertyList properties;
         channel.GetProperties(properties, listener, false);
     },
     0, ""},
};

// What one call sent: the fake server's record, or the protocol trace's sent lines (for a real server).
using CommandsOfCall = std::function<std::vector<std::string>(const std::vector<std::string>& traced)>;

// The row's calls on a channel connected to `url` (the server's, or a delay link's in front of it): the
// commands of the last call, and the time it took. False when a call failed (the benchmark skipped).
bool RunCalls(benchmark::State& state, const Row& row, Place& place, const std::string& url,
              const std::function<void()>& beforeCall, const CommandsOfCall& commandsOfCall,
              std::vector<std::string>& lastCommands, double& seconds) {
    std::unique_ptr<FTPNetChannelImpl> channel;
    if (!SkipOnFailure(state, [&] { channel = ConnectChannel(url + "cmd/", place.properties); })) return false;
    for (int call = 0; call < kCalls; ++call) {
        if (!SkipOnFailure(state, [&] { row.prepare(place, *channel, url, call); })) return false;
        beforeCall();
        test::RecordingListener listener;
        const auto start = std::chrono::steady_clock::now();
        if (!SkipOnFailure(state, [&] { row.call(*channel, url, call, &listener); })) return false;
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::vector<std::string> traced;
        for (const std::string& line : listener.StatusLines())
            if (line.rfind(kSentPrefix, 0) == 0) traced.push_back(line.substr(std::strlen(kSentPrefix)));
        lastCommands = commandsOfCall(traced);
    }
    return true;
}

// A fake server of its own for each row, so that the counts are this operation's alone.
struct FakePlace {
    FakePlace() {
        server.AddFile("/cmd/file.bin", "0123456789");
        server.AddFile("/cmd/sub/other.bin", "0123456789");
        place.addFile = [this](const std::string& path, const std::string& content) { server.AddFile(path, content); };
        place.addDirectory = [this](const std::string& path) { server.AddDirectory(path); };
    }
    // The commands the fake server received since `mark`.
    std::vector<std::string> Since(size_t mark) const {
        const std::vector<std::string> all = server.Commands();
        return std::vector<std::string>(all.begin() + static_cast<long>(mark), all.end());
    }

    test::FakeFtpServer server;
    Place place;
};

void Record(benchmark::State& state, const Row& row) {
    FakePlace fake;
    size_t mark = 0;
    std::vector<std::string> last;
    double seconds = 0;
    for (auto _ : state)
        if (!RunCalls(state, row, fake.place, fake.server.Url("/"), [&] { mark = fake.server.Commands().size(); },
                      [&](const std::vector<std::string>&) { return fake.Since(mark); }, last, seconds))
            return;
    NoteCommands(kGroupPrefix + std::string(row.operation), "wirnaftp", last, row.fewest, row.cause);
    // No units: the table shows no time for these rows, only the count.
    state.counters[kCommandsPerCall] = static_cast<double>(last.size());
}

// The same calls on a real server, the commands counted from the protocol trace. The rows' names are
// numbered by call, and each row runs once per server, so one server of each setup serves every row.
void RecordOnRealServer(benchmark::State& state, const Row& row, test::ServerSetup setup) {
    test::RealFtpServer* server = RealServerOrSkip(state, setup);
    if (!server) return;
    Place place;
    place.addFile = [server](const std::string& path, const std::string& content) {
        server->PutFile(path.substr(1), content);
    };
    place.addDirectory = [server](const std::string& path) { server->MakeDir(path.substr(1)); };
    place.properties = server->ChannelProperties();
    server->PutFile("cmd/file.bin", "0123456789");
    server->PutFile("cmd/sub/other.bin", "0123456789");
    std::vector<std::string> last;
    double seconds = 0;
    const std::string subject = test::SetupName(setup);
    for (auto _ : state)
        if (!RunCalls(state, row, place, server->Url("/"), [] {},
                      [](const std::vector<std::string>& traced) { return traced; }, last, seconds))
            return;
    const bool mlst = setup.kind != test::RealFtpServer::Kind::Vsftpd && row.fewestWithMlst >= 0;
    const bool tls = setup.tls != test::RealFtpServer::Tls::Off;
    NoteCommands(kGroupPrefix + std::string(row.operation), subject, last,
                 (mlst ? row.fewestWithMlst : row.fewest) + (tls ? row.tlsCommands : 0),
                 mlst ? row.causeWithMlst : row.cause);
    state.counters[kCommandsPerCall] = static_cast<double>(last.size());
}

// The same calls through a delay link: on a network, a call takes about its commands times the round trip.
void RecordDelayed(benchmark::State& state, const Row& row) {
    FakePlace fake;
    test::DelayLink link(fake.server.Port(), kDelayedOneWay);
    size_t mark = 0;
    std::vector<std::string> last;
    double seconds = 0;
    for (auto _ : state) {
        if (!RunCalls(state, row, fake.place, link.Url(fake.server.Url("/")),
                      [&] { mark = fake.server.Commands().size(); },
                      [&](const std::vector<std::string>&) { return fake.Since(mark); }, last, seconds))
            return;
        state.SetIterationTime(seconds);
    }
    state.counters[kUnits] = static_cast<double>(state.iterations());
    state.counters[kCommandsPerCall] = static_cast<double>(last.size());
    state.counters[kRoundTrips] = seconds / std::chrono::duration<double>(link.RoundTrip()).count();
}

[[maybe_unused]] const bool registered = [] {
    using Kind = test::RealFtpServer::Kind;
    using Tls = test::RealFtpServer::Tls;
    for (const Row& row : kRows) {
        const std::string group = kGroupPrefix + std::string(row.operation);
        DescribeGroup(group, Figure::MillisecondsPerUnit, "call");
        Register(group, "wirnaftp", [&row](benchmark::State& state) { Record(state, row); })->Iterations(1);
        for (const Kind kind : {Kind::Vsftpd, Kind::PureFtpd, Kind::Proftpd})
            for (const Tls tls : {Tls::Off, Tls::Explicit}) {
                const test::ServerSetup setup{kind, tls};
                Register(group, test::SetupName(setup),
                         [&row, setup](benchmark::State& state) { RecordOnRealServer(state, row, setup); })
                    ->Iterations(1);
            }
    }
    for (const Row& row : kRows) {
        const std::string group = kDelayedGroupPrefix + std::string(row.operation);
        DescribeGroup(group, Figure::MillisecondsPerUnit, "call");
        RegisterManuallyTimed(group, "wirnaftp", [&row](benchmark::State& state) { RecordDelayed(state, row); })
            ->Iterations(1);
    }
    return true;
}();

}  // namespace
}  // namespace bench
}  // namespace KavriWirna
