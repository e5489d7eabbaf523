// The FTP commands each of the twenty channel operations sends in steady state, as the fake server
// records them: the last of a few calls on one connection, the fewest commands the protocol needs for it,
// and the cause of every command beyond those. No timing: the figures are the commands, shown after the table.
// Then the same calls through a delay link of 20 ms a round trip, timed: what each call costs on a network.
#include <benchmark/benchmark.h>

#include <chrono>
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

namespace KavriWirna {
namespace bench {
namespace {

constexpr int kCalls = 4;  // the last one is shown
constexpr const char* kGroupPrefix = "commands.";
// The same calls over a delay link of 10 ms each way, 20 ms a round trip.
constexpr const char* kDelayedGroupPrefix = "rtt20ms.";
constexpr std::chrono::milliseconds kDelayedOneWay{10};

// Each call gets its own names where the operation changes the tree: "<name><call>".
std::string Numbered(const char* name, int call) { return std::string("/cmd/") + name + std::to_string(call); }

struct Row {
    const char* operation;
    // Makes what call `call` needs on the server or the channel, before it (not counted).
    void (*prepare)(test::FakeFtpServer& server, NetChannel& channel, const std::string& url, int call);
    void (*call)(NetChannel& channel, const std::string& url, int call);
    int fewest;
    const char* cause;  // of the commands beyond the fewest; empty: none
};

void Nothing(test::FakeFtpServer&, NetChannel&, const std::string&, int) {}

const Row kRows[] = {
    // With the default properties: the clock probe on.
    {"OpenConnection",
     [](test::FakeFtpServer&, NetChannel& channel, const std::string&, int) {
         channel.CloseConnection(nullptr, false);
         channel.SetProperties({{"DirListUTC", "true"}}, nullptr, false);
     },
     [](NetChannel& channel, const std::string& url, int) {
         channel.OpenConnection(Kavri::URI(url + "cmd/"), nullptr, false);
     },
     4, "libcurl's PWD after the login (it keeps the entry path); FEAT (the server's features, once per login, "
     "with \"MLSD\" \"auto\"); our PWD before the CWD (the login directory, "
     "which the start path is taken against); the clock probe (DirListUTC): CWD, EPSV, TYPE I, STOR, its listing, "
     "DELE; the probe lists the start URL, which resolves to /cmd/cmd/, so the listing fails and sorts its refusal "
     "by the existence query (5 commands)"},
    {"CloseConnection",
     [](test::FakeFtpServer&, NetChannel& channel, const std::string& url, int call) {
         if (call > 0) channel.OpenConnection(Kavri::URI(url + "cmd/"), nullptr, false);
     },
     [](NetChannel& channel, const std::string&, int) { channel.CloseConnection(nullptr, false); },
     1, "CWD /: QUIT goes out as the last command of a transfer on the server's root URL, which libcurl enters "
     "first"},
    {"GetData", Nothing,
     [](NetChannel& channel, const std::string&, int) {
         test::ChecksumSink sinkBuffer;
         std::ostream sink(&sinkBuffer);
         channel.GetData(Kavri::URI("file.bin"), sink, nullptr, false);
     },
     2, "SIZE: libcurl asks for the size before RETR, for the download's total"},
    {"PutData", Nothing,
     [](NetChannel& channel, const std::string&, int call) {
         std::istringstream source("0123456789");
         channel.PutData(source, Kavri::URI(Numbered("put", call)), false, nullptr, false);
     },
     2, ""},
    {"FileNameExists", Nothing,
     [](NetChannel& channel, const std::string&, int) {
         bool exists = false;
         channel.FileNameExists(Kavri::URI("file.bin"), exists, nullptr, false);
     },
     1, "the existence query enters the root (CWD /), tries the location as a directory (CWD twice: libcurl "
     "enters the path, then again for the command), re-enters the parent for RNFR, and ABOR ends the pending rename"},
    {"IsDirectory", Nothing,
     [](NetChannel& channel, const std::string&, int) {
         bool isDirectory = false;
         channel.IsDirectory(Kavri::URI("/cmd/sub"), isDirectory, nullptr, false);
     },
     1, ""},
    {"GetFileSize", Nothing,
     [](NetChannel& channel, const std::string&, int) {
         long long size = 0;
         channel.GetFileSize(Kavri::URI("file.bin"), size, nullptr, false);
     },
     1, ""},
    {"GetTimeStamp", Nothing,
     [](NetChannel& channel, const std::string&, int) {
         Kavri::TimeStamp first, modified, third;
         channel.GetTimeStamp(Kavri::URI("file.bin"), first, modified, third, nullptr, false);
     },
     1, ""},
    {"Rename", [](test::FakeFtpServer& server, NetChannel&, const std::string&, int call) { server.AddFile(Numbered("from", call), "x"); },
     [](NetChannel& channel, const std::string&, int call) {
         channel.Rename(Kavri::URI(Numbered("from", call)), Kavri::URI(Numbered("to", call)), nullptr, false);
     },
     2, ""},
    {"RemoteCopy", Nothing,
     [](NetChannel& channel, const std::string&, int) {
         try {
             channel.RemoteCopy(Kavri::URI("file.bin"), Kavri::URI("copy.bin"), nullptr, false);
         } catch (const WirnaException&) {  // not supported by FTP: sends nothing
         }
     },
     0, ""},
    {"GetCWD", Nothing,
     [](NetChannel& channel, const std::string&, int) {
         Kavri::URI directory;
         channel.GetCWD(directory, nullptr, false);
     },
     0, ""},
    {"ChDir", Nothing,
     [](NetChannel& channel, const std::string&, int call) {
         channel.ChDir(Kavri::URI(call % 2 ? "/cmd/sub/" : "/cmd/"), nullptr, false);
     },
     2, ""},
    {"MkDir", Nothing,
     [](NetChannel& channel, const std::string&, int call) {
         channel.MkDir(Kavri::URI(Numbered("made", call)), nullptr, false);
     },
     1, ""},
    {"ChMod", Nothing,
     [](NetChannel& channel, const std::string&, int) { channel.ChMod(Kavri::URI("file.bin"), 0644, nullptr, false); },
     1, ""},
    {"CopyPermissions", Nothing,
     [](NetChannel& channel, const std::string&, int) {
         channel.CopyPermissions(Kavri::URI("file.bin"), Kavri::URI("/cmd/sub/other.bin"), nullptr, false);
     },
     3, "the source's existence query before its listing (5 commands, as FileNameExists); CWD into the target's "
     "directory, where SITE CHMOD names the bare file"},
    {"GetDirListing", Nothing,
     [](NetChannel& channel, const std::string&, int) {
         std::vector<DirEntry> entries;
         channel.GetDirListing(Kavri::URI("/cmd/sub/"), entries, 1, nullptr, false);
     },
     2, ""},
    {"RemoveFile", [](test::FakeFtpServer& server, NetChannel&, const std::string&, int call) { server.AddFile(Numbered("gone", call), "x"); },
     [](NetChannel& channel, const std::string&, int call) {
         channel.RemoveFile(Kavri::URI(Numbered("gone", call)), nullptr, false);
     },
     1, ""},
    {"RemoveDir", [](test::FakeFtpServer& server, NetChannel&, const std::string&, int call) { server.AddDirectory(Numbered("dir", call)); },
     [](NetChannel& channel, const std::string&, int call) {
         channel.RemoveDir(Kavri::URI(Numbered("dir", call)), nullptr, false);
     },
     1, ""},
    {"SetProperties", Nothing,
     [](NetChannel& channel, const std::string&, int) { channel.SetProperties({{"CnTOut", "30"}}, nullptr, false); },
     0, ""},
    {"GetProperties", Nothing,
     [](NetChannel& channel, const std::string&, int) {
         PropertyList properties;
         channel.GetProperties(properties, nullptr, false);
     },
     0, ""},
};

// The row's calls on a channel connected to `url` (the server's, or a delay link's in front of it): the
// commands of the last call, and the time it took. False when a call failed (the benchmark skipped).
bool RunCalls(benchmark::State& state, const Row& row, test::FakeFtpServer& server, const std::string& url,
              std::vector<std::string>& lastCommands, double& seconds) {
    std::unique_ptr<FTPNetChannelImpl> channel;
    if (!SkipOnFailure(state, [&] { channel = ConnectChannel(url + "cmd/"); })) return false;
    for (int call = 0; call < kCalls; ++call) {
        if (!SkipOnFailure(state, [&] { row.prepare(server, *channel, url, call); })) return false;
        const size_t before = server.Commands().size();
        const auto start = std::chrono::steady_clock::now();
        if (!SkipOnFailure(state, [&] { row.call(*channel, url, call); })) return false;
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::vector<std::string> all = server.Commands();
        lastCommands.assign(all.begin() + static_cast<long>(before), all.end());
    }
    return true;
}

// A server of its own for each row, so that the counts are this operation's alone.
void PrepareServer(test::FakeFtpServer& server) {
    server.AddFile("/cmd/file.bin", "0123456789");
    server.AddFile("/cmd/sub/other.bin", "0123456789");
}

void Record(benchmark::State& state, const Row& row) {
    test::FakeFtpServer server;
    PrepareServer(server);
    std::vector<std::string> last;
    double seconds = 0;
    for (auto _ : state)
        if (!RunCalls(state, row, server, server.Url("/"), last, seconds)) return;
    NoteCommands(kGroupPrefix + std::string(row.operation), "wirnaftp", last, row.fewest, row.cause);
    // No units: the table shows no time for these rows, only the count.
    state.counters[kCommandsPerCall] = static_cast<double>(last.size());
}

// The same calls through a delay link: on a network, a call takes about its commands times the round trip.
void RecordDelayed(benchmark::State& state, const Row& row) {
    test::FakeFtpServer server;
    PrepareServer(server);
    test::DelayLink link(server.Port(), kDelayedOneWay);
    std::vector<std::string> last;
    double seconds = 0;
    for (auto _ : state) {
        if (!RunCalls(state, row, server, link.Url(server.Url("/")), last, seconds)) return;
        state.SetIterationTime(seconds);
    }
    state.counters[kUnits] = static_cast<double>(state.iterations());
    state.counters[kCommandsPerCall] = static_cast<double>(last.size());
    state.counters[kRoundTrips] = seconds / std::chrono::duration<double>(link.RoundTrip()).count();
}

[[maybe_unused]] const bool registered = [] {
    for (const Row& row : kRows) {
        const std::string group = kGroupPrefix + std::string(row.operation);
        DescribeGroup(group, Figure::MillisecondsPerUnit, "call");
        Register(group, "wirnaftp", [&row](benchmark::State& state) { Record(state, row); })->Iterations(1);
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
