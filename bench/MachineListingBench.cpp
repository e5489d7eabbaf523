// MLST and MLSD on pure-ftpd, whose FEAT lists MLST: the small queries, the permissions of one file in a
// directory of 100,000 entries and the MLSD listing of that directory, ours with "MLSD" "auto" against ours
// with "off" (today's commands) and, for the listing, the curl program receiving the same MLSD text.
// Commands per call are counted on the fake server, scripted to answer FEAT and MLST as pure-ftpd does.
#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Comparison.h"
#include "Peers.h"
#include "ServerFixtures.h"
#include "session/FTPNetChannelProcessor.h"
#include "support/FakeFtpServer.h"
#include "support/RealFtpServer.h"
#include "support/SessionProbe.h"

namespace KavriWirna {
namespace bench {
namespace {

using test::RealFtpServer;

// Fixed when the benchmarks are registered, so a query of 200 calls is made 600 times and one of
// 10 calls 30 times.
constexpr int kIterations = 3;
constexpr int kCalls = 200;
// CountCommands averages over the calls after the settling ones, 6 - 2 = 4, so this must stay
// larger than kSettlingCalls.
constexpr int kCountedCalls = 6;
constexpr int kSettlingCalls = 2;
constexpr int kEntries = 100000;
constexpr const char* kLargeDirectory = "/mlsd100k/";
// Must name a file that FillWithEmptyFiles makes: it numbers from 0, so 50000 lies halfway through
// kEntries.
constexpr const char* kLargeFile = "/mlsd100k/entry-050000.dat";

void Expect(bool condition, const char* what) {
    if (!condition) throw std::runtime_error(what);
}

// Reads the mode on the channel's session itself. It starts at -1, which cannot equal the 0644
// that the callers expect, so an answer that was never set fails their check.
int Permissions(FTPNetChannelImpl& channel, const std::string& path) {
    int mode = -1;
    test::RunOnSession(channel, [&](FTPNetChannelProcessor& session) {
        session.GetPermissions(Kavri::URI(path), mode, nullptr, false);
    });
    return mode;
}

const std::string kFile = std::string(kSmallFileDirectories[0]) + kSmallFileName;

// One small query, timed by MeasureQuery and counted by CountCommands. `call` must throw on a
// wrong answer, since both take a plain return as success.
struct Query {
    const char* group;
    void (*call)(FTPNetChannelImpl& channel);
    // Calls per iteration with today's commands: their refused probes pure-ftpd answers only after a delay.
    int todayCalls;
};

const Query kQueries[] = {
    {"mlst.FileNameExists",
     [](FTPNetChannelImpl& channel) {
         // The output starts at the wrong answer, here and in the next two queries, so a call that
         // leaves it untouched fails the check.
         bool exists = false;
         channel.FileNameExists(Kavri::URI(kFile), exists, nullptr, false);
         Expect(exists, "not found");
     },
     10},
    {"mlst.IsDirectory",
     [](FTPNetChannelImpl& channel) {
         bool isDirectory = true;
         channel.IsDirectory(Kavri::URI(kFile), isDirectory, nullptr, false);
         Expect(!isDirectory, "a directory");
     },
     10},
    {"mlst.GetFileSize",
     [](FTPNetChannelImpl& channel) {
         long long size = 0;
         channel.GetFileSize(Kavri::URI(kFile), size, nullptr, false);
         Expect(size == 10, "wrong size");
     },
     kCalls},
    {"mlst.GetTimeStamp",
     [](FTPNetChannelImpl& channel) {
         Kavri::TimeStamp first, modified, third;
         channel.GetTimeStamp(Kavri::URI(kFile), first, modified, third, nullptr, false);
         Expect(modified.ToInt64() != 0, "no time");
     },
     kCalls},
    {"mlst.GetPermissions",
     [](FTPNetChannelImpl& channel) { Expect(Permissions(channel, kFile) == 0644, "wrong permissions"); }, 10},
};

const char* const kSubjects[] = {"wirnaftp", "wirnaftp-off"};
// Exactly "wirnaftp" gives "auto" and any other name gives "off", so the names used in the
// registrations must match kSubjects.
PropertyList PropertiesOf(const std::string& subject) {
    return {{"MLSD", subject == "wirnaftp" ? "auto" : "off"}};
}

// A fake server of its own (the shared one answers as a server without MLST) that answers FEAT and MLST of
// the small file as pure-ftpd does: its facts, its reply form.
test::FakeFtpServer& MlstFakeServer() {
    static test::FakeFtpServer fake;
    // Scripted once, as each CountCommands call comes back to this same server. StopServers does
    // not reach it; it lives until the program exits.
    static bool scripted = false;
    if (!scripted) {
        fake.AddFile(kFile, kSmallFileContent);
        fake.OnCommand("FEAT", test::Response::Reply("211-Extensions supported:\r\n EPRT\r\n IDLE\r\n MDTM\r\n SIZE\r\n"
                                                     " MLST type*;size*;sizd*;modify*;UNIX.mode*;UNIX.uid*;"
                                                     "UNIX.gid*;unique*;\r\n MLSD\r\n UTF8\r\n211 End."));
        // These facts must agree with the checks in kQueries: type=file, size=10, UNIX.mode=0644
        // and a time that is not zero.
        fake.OnCommand("MLST", kFile,
                       test::Response::Reply("250-Begin\r\n type=file;size=10;modify=20231114221320;UNIX.mode=0644;"
                                             "UNIX.uid=999;UNIX.gid=995;unique=fe00ga1; " + kFile + "\r\n250 End."));
        scripted = true;
    }
    return fake;
}

// Returns the mean number of commands per call once the connection has settled. With 9 commands on
// the connection after call 2 and 13 after call 6, that is (13 - 9) / 4 = 1; the login and
// whatever calls 1 and 2 send once per connection stay out.
double CountCommands(const Query& query, const std::string& subject) {
    test::FakeFtpServer& fake = MlstFakeServer();
    std::unique_ptr<FTPNetChannelImpl> channel = ConnectChannel(fake.Url("/"), PropertiesOf(subject));
    // Indexes start at 0, so the connection just opened is the last; earlier counts have left
    // theirs before it.
    const size_t connection = fake.ConnectionCount() - 1;
    size_t settled = 0;
    std::vector<std::string> last;
    for (int call = 0; call < kCountedCalls; ++call) {
        const size_t before = fake.ConnectionCommands(connection).size();
        query.call(*channel);
        const std::vector<std::string> all = fake.ConnectionCommands(connection);
        // Overwritten on each pass, so after the loop it holds the commands of the sixth call
        // alone.
        last.assign(all.begin() + static_cast<long>(before), all.end());
        if (call + 1 == kSettlingCalls) settled = all.size();
    }
    NoteCommands(query.group, subject, last, 1, subject == "wirnaftp" ? "" : "today's commands (\"MLSD\" \"off\")");
    return static_cast<double>(fake.ConnectionCommands(connection).size() - settled) /
           (kCountedCalls - kSettlingCalls);
}

RealFtpServer* PureFtpdOrSkip(benchmark::State& state) {
    return RealServerOrSkip(state, RealFtpServer::Kind::PureFtpd);
}

void MeasureQuery(benchmark::State& state, const Query& query, const std::string& subject) {
    RealFtpServer* server = PureFtpdOrSkip(state);
    if (!server) return;
    double commands = 0;
    if (!SkipOnFailure(state, [&] { commands = CountCommands(query, subject); })) return;
    std::unique_ptr<FTPNetChannelImpl> channel;
    if (!SkipOnFailure(state, [&] {
            channel = ConnectChannel(server->Url("/"), PropertiesOf(subject));
            // One call ahead of the loop keeps the connection's first-use work out of the timing
            // and shows a wrong answer early.
            query.call(*channel);
        }))
        return;
    const int calls = subject == "wirnaftp" ? kCalls : query.todayCalls;
    for (auto _ : state) {
        if (!SkipOnFailure(state, [&] {
                for (int call = 0; call < calls; ++call) query.call(*channel);
            }))
            return;
    }
    // Units are calls, not passes, so subjects with different `calls` can be compared: 200 x 3 =
    // 600 against 10 x 3 = 30. A failed run returns earlier and sets no counters.
    state.counters[kUnits] = static_cast<double>(calls) * static_cast<double>(state.iterations());
    state.counters[kCommandsPerCall] = commands;
}

// pure-ftpd with the directory of 100,000 empty files made once.
RealFtpServer* PrepareLargeDirectory(benchmark::State& state) {
    // Set only after a complete fill, so the next benchmark tries again after a failed one. The
    // first to come here makes the files before its timed loop starts.
    static bool made = false;
    RealFtpServer* server = PureFtpdOrSkip(state);
    if (!server || made) return server;
    if (!FillWithEmptyFiles(state, *server, kLargeDirectory, kEntries)) return nullptr;
    made = true;
    return server;
}

void CheckCount(benchmark::State& state, long count) {
    if (count != kEntries) state.SkipWithError(("listed " + std::to_string(count) + " entries").c_str());
}

void LargePermissions(benchmark::State& state, const std::string& subject) {
    RealFtpServer* server = PrepareLargeDirectory(state);
    if (!server) return;
    std::unique_ptr<FTPNetChannelImpl> channel;
    if (!SkipOnFailure(state, [&] { channel = ConnectChannel(server->Url("/"), PropertiesOf(subject)); })) return;
    // No call goes ahead of this loop, unlike in MeasureQuery, so the first pass includes the
    // session's first-use work.
    for (auto _ : state) {
        if (!SkipOnFailure(state, [&] { Expect(Permissions(*channel, kLargeFile) == 0644, "wrong permissions"); }))
            return;
    }
    state.counters[kUnits] = static_cast<double>(state.iterations());
}

void LargeListing(benchmark::State& state, const std::string& subject) {
    RealFtpServer* server = PrepareLargeDirectory(state);
    if (!server) return;
    std::unique_ptr<FTPNetChannelImpl> channel;
    if (!SkipOnFailure(state, [&] { channel = ConnectChannel(server->Url("/"), PropertiesOf(subject)); })) return;
    for (auto _ : state) {
        std::vector<DirEntry> entries;
        if (!SkipOnFailure(state, [&] {
                channel->GetDirListing(Kavri::URI(kLargeDirectory), entries, 1, nullptr, false);
            }))
            return;
        // The count must match exactly: a listing that also returned "." and ".." would fail with
        // 100,002.
        CheckCount(state, static_cast<long>(entries.size()));
    }
    state.counters[kUnits] = static_cast<double>(state.iterations());
}

// The curl program's MLSD text, its lines counted; pure-ftpd adds the lines of "." and "..".
void LargeListingCurlTool(benchmark::State& state) {
    RealFtpServer* server = PrepareLargeDirectory(state);
    if (!server) return;
    for (auto _ : state) {
        long lines = 0;
        // Only newlines are counted, so a line split between two blocks counts once. memchr moves
        // `data` to the next newline and ++data steps past it: "a\nb\nc" gives 2, then memchr
        // returns null and the loop ends.
        const auto count = [&lines](const char* data, size_t size) {
            for (const char* end = data + size;
                 (data = static_cast<const char*>(std::memchr(data, '\n', end - data))); ++data)
                ++lines;
        };
        // Each pass starts a new curl, so its time includes the process start, connect and login,
        // which LargeListing does ahead of its loop.
        if (!RunCurlTool("-X MLSD " + server->Url(kLargeDirectory), count)) state.SkipWithError("curl failed");
        CheckCount(state, lines - 2);
    }
    state.counters[kUnits] = static_cast<double>(state.iterations());
}

// Initialising this constant registers the benchmarks before main runs. The lambdas keep
// references into kQueries, which must therefore have static storage.
[[maybe_unused]] const bool registered = [] {
    for (const Query& query : kQueries) {
        DescribeGroup(query.group, Figure::MillisecondsPerUnit, "call");
        for (const char* subject : kSubjects)
            Register(query.group, subject,
                     [&query, subject](benchmark::State& state) { MeasureQuery(state, query, subject); })
                ->Iterations(kIterations);
    }
    DescribeGroup("mlst.perm.100k", Figure::MillisecondsPerUnit, "call", {"wirnaftp-off", 100});
    for (const char* subject : kSubjects)
        Register("mlst.perm.100k", subject, [subject](benchmark::State& state) { LargePermissions(state, subject); })
            ->Iterations(kIterations);
    DescribeGroup("listing.100k.mlsd", Figure::MillisecondsPerUnit, "listing", {"curl-tool", 0.9});
    Register("listing.100k.mlsd", "wirnaftp", [](benchmark::State& state) { LargeListing(state, "wirnaftp"); })
        ->Iterations(kIterations);
    Register("listing.100k.mlsd", "curl-tool", LargeListingCurlTool)->Iterations(kIterations);
    Register("listing.100k.mlsd", "wirnaftp-off", [](benchmark::State& state) { LargeListing(state, "wirnaftp-off"); })
        ->Iterations(kIterations);
    return true;
}();

}  // namespace
}  // namespace bench
}  // namespace KavriWirna
