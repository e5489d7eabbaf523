// Small downloads in a row, where the data connection's setup is the cost: 1,000 GetData of a 10-byte
// file on one connection to each server, against a bare libcurl handle and the curl program (one command
// with all a round's URLs). The subjects take turns in rounds of 200 calls each, in an order that moves on
// every round. Each subject reports the calls over 50 ms, the median and the worst call: the figure of
// libcurl's waits before it opens a passive data connection.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "Comparison.h"
#include "Peers.h"
#include "Rounds.h"
#include "ServerFixtures.h"
#include "support/FakeFtpServer.h"
#include "support/GeneratedStreams.h"
#include "support/RealFtpServer.h"

namespace KavriWirna {
namespace bench {
namespace {

using Clock = std::chrono::steady_clock;
using test::RealFtpServer;

constexpr int kRounds = 5;
constexpr int kCallsPerRound = 200;
// A subject that stalls on every call (1 s each) would take a quarter of an hour: each subject ends a round
// after this long, 10 s in all, and reports the calls it made. A share per round keeps a stalling subject's
// calls spread over all the rounds, as the others' are.
constexpr double kRoundBudgetSeconds = 2;
constexpr double kStallSeconds = 0.050;
constexpr const char* kSmallPath = "/bench/sub/file.bin";

struct SmallTarget {
    const char* group;
    bool fake;
    RealFtpServer::Kind kind;  // when not fake
};
const SmallTarget kTargets[] = {
    {"transfer.get.10B.fake", true, RealFtpServer::Kind::Vsftpd},
    {"transfer.get.10B.vsftpd", false, RealFtpServer::Kind::Vsftpd},
    {"transfer.get.10B.pureftpd", false, RealFtpServer::Kind::PureFtpd},
    {"transfer.get.10B.proftpd", false, RealFtpServer::Kind::Proftpd},
};

// The server's URL without a path, or empty (and the benchmark skipped) when the server cannot run.
std::string BaseUrl(benchmark::State& state, const SmallTarget& target) {
    if (target.fake) return FakeServer().Url("");
    RealFtpServer* server = RealServerOrSkip(state, target.kind);
    return server ? server->Url("") : std::string();
}

// The subjects in the group's order: ours first.
const char* const kSubjectNames[] = {"wirnaftp", "libcurl", "curl-tool"};
constexpr size_t kOurs = 0;
constexpr size_t kCurlTool = 2;

// What one subject measured over all rounds.
struct Calls {
    std::vector<double> seconds;  // of every call (the curl program: each transfer's time_total)
    double spentSeconds = 0;      // the calls' time (the curl program: its runs' time)
    double wallMs = -1;           // the curl program's wall-clock time per transfer, when measured
    std::string error;            // the subject could not be measured
};
SharedRounds<Calls>& Measured() {
    static SharedRounds<Calls> measured;
    return measured;
}

double SecondsSince(Clock::time_point begin) { return std::chrono::duration<double>(Clock::now() - begin).count(); }

// Makes one round's calls of `get` (each timed) until the round's budget is spent.
void TimeRound(Calls& calls, const std::function<void()>& get) {
    double spent = 0;
    for (int call = 0; call < kCallsPerRound && spent < kRoundBudgetSeconds; ++call) {
        const Clock::time_point started = Clock::now();
        get();
        const double seconds = SecondsSince(started);
        calls.seconds.push_back(seconds);
        spent += seconds;
    }
    calls.spentSeconds += spent;
}

// A curl config file naming `count` downloads of `url` into /dev/null, removed with the object.
class CurlConfig {
public:
    CurlConfig(const std::string& url, int count) {
        char path[] = "/tmp/wirnaftp-bench-curl-XXXXXX";
        const int fd = ::mkstemp(path);
        if (fd < 0) throw std::runtime_error("cannot write the curl config");
        ::close(fd);
        path_ = path;
        std::ofstream config(path_, std::ios::trunc);
        for (int call = 0; call < count; ++call) config << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
    }
    ~CurlConfig() { ::unlink(path_.c_str()); }
    CurlConfig(const CurlConfig&) = delete;
    CurlConfig& operator=(const CurlConfig&) = delete;

    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// One run of the curl program over a config's URLs: each transfer's time_total, the command's own run
// time, and whether it ran to its end (within `timeLimitSeconds`).
struct CurlRun {
    std::vector<double> seconds;
    double runSeconds = 0;
    bool complete = false;
};

CurlRun RunCurlConfig(const CurlConfig& config, double timeLimitSeconds) {
    CurlRun run;
    std::string printed;
    const Clock::time_point begin = Clock::now();
    // The times go to the unbuffered standard error, so that an ended curl has printed them all.
    run.complete = RunCurlTool("-w '%{stderr}%{time_total}\\n' -K " + config.Path() + " 2>&1",
                               [&](const char* data, size_t size) { printed.append(data, size); }, timeLimitSeconds);
    run.runSeconds = SecondsSince(begin);
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);) {
        char* end = nullptr;
        const double value = std::strtod(line.c_str(), &end);
        if (end != line.c_str() && *end == '\0') run.seconds.push_back(value);  // not curl's error lines
    }
    return run;
}

// The curl program's wall-clock time per transfer, added up over its rounds. Its time_total covers a
// transfer inside libcurl only, not the program's own work between transfers; the run time of a
// one-URL run less that URL's time_total is the command's start-up and exit, and the first transfer of
// a run, which carries the connect and the login, is left out, and so are the stalled ones.
class CurlWallClock {
public:
    void Add(const CurlRun& one, const CurlRun& round) {
        if (!one.complete || one.seconds.size() != 1 || !round.complete || round.seconds.size() < 2) return;
        double seconds = round.runSeconds - (one.runSeconds - one.seconds[0]) - round.seconds[0];
        for (size_t transfer = 1; transfer < round.seconds.size(); ++transfer) {
            if (round.seconds[transfer] > kStallSeconds)
                seconds -= round.seconds[transfer];
            else
                ++transfers_;
        }
        seconds_ += seconds;
    }
    double PerTransferMs() const { return transfers_ > 0 ? seconds_ / transfers_ * 1e3 : -1; }

private:
    double seconds_ = 0;
    long transfers_ = 0;
};

// Connects ours and the bare libcurl handle to the server at `url`, then makes every subject's calls in
// rounds; each round the curl program also measures its start-up with a one-URL run just before its own.
std::vector<Calls> MeasureInRounds(const SmallTarget& target, const std::string& url) {
    std::unique_ptr<FTPNetChannelImpl> channel = ConnectChannel(url);
    const std::function<void()> getOurs = [&] {
        test::ChecksumSink sinkBuffer;
        std::ostream sink(&sinkBuffer);
        channel->GetData(Kavri::URI(kSmallPath), sink, nullptr, false);
        if (sinkBuffer.Sum().Count() != std::strlen(kSmallFileContent)) throw std::runtime_error("wrong content");
    };
    BareLibcurlClient client;
    const std::function<void()> getLibcurl = [&] {
        size_t received = 0;
        const CURLcode rc = client.Get(url + kSmallPath, [&](const char*, size_t size) { received += size; });
        if (rc != CURLE_OK) throw std::runtime_error(curl_easy_strerror(rc));
        if (received != std::strlen(kSmallFileContent)) throw std::runtime_error("wrong content");
    };
    const CurlConfig oneUrl(url + kSmallPath, 1);
    const CurlConfig roundUrls(url + kSmallPath, kCallsPerRound);
    CurlWallClock wallClock;

    std::vector<Calls> calls(std::size(kSubjectNames));
    for (int round = 0; round < kRounds; ++round) {
        for (size_t subject : RoundOrder(round, calls.size())) {
            Calls& mine = calls[subject];
            if (subject != kCurlTool) {
                TimeRound(mine, subject == kOurs ? getOurs : getLibcurl);
                continue;
            }
            // A run cut short at the budget fails; the transfers it finished still count.
            const CurlRun one = RunCurlConfig(oneUrl, kRoundBudgetSeconds);
            const CurlRun run = RunCurlConfig(roundUrls, kRoundBudgetSeconds);
            mine.seconds.insert(mine.seconds.end(), run.seconds.begin(), run.seconds.end());
            mine.spentSeconds += run.runSeconds;
            wallClock.Add(one, run);
        }
    }
    calls[kCurlTool].wallMs = wallClock.PerTransferMs();
    if (calls[kCurlTool].seconds.empty()) calls[kCurlTool].error = "curl made no transfer";
    if (target.fake) {
        // One more, untimed, for the commands of a download in steady state.
        const size_t before = FakeServer().Commands().size();
        getOurs();
        const std::vector<std::string> all = FakeServer().Commands();
        NoteCommands(target.group, "wirnaftp",
                     std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()));
    }
    return calls;
}

// Reports subject `subject`'s calls: the count, the stalls, the median (the group's figure) and the worst,
// and its time spent as the benchmark's time.
void Measure(benchmark::State& state, const SmallTarget& target, size_t subject) {
    const std::string url = BaseUrl(state, target);
    if (url.empty()) return;
    std::optional<Calls> calls = Measured().For(target.group, subject, [&](std::vector<Calls>& all) {
        return SkipOnFailure(state, [&] { all = MeasureInRounds(target, url); });
    });
    if (!calls) return;
    if (!calls->error.empty()) {
        state.SkipWithError(calls->error.c_str());
        return;
    }
    for (auto _ : state) state.SetIterationTime(calls->spentSeconds);
    std::vector<double>& seconds = calls->seconds;
    std::sort(seconds.begin(), seconds.end());
    state.counters[kUnits] = static_cast<double>(seconds.size());
    state.counters[kStalls] = static_cast<double>(
        seconds.end() - std::upper_bound(seconds.begin(), seconds.end(), kStallSeconds));
    state.counters[kMedianMs] = seconds[seconds.size() / 2] * 1e3;
    state.counters[kWorstMs] = seconds.back() * 1e3;
    if (calls->wallMs >= 0) state.counters[kWallMs] = calls->wallMs;
}

[[maybe_unused]] const bool registered = [] {
    for (const SmallTarget& target : kTargets) {
        DescribeGroup(target.group, Figure::MedianMilliseconds, "call", {"curl-tool", 1.0, true});
        for (size_t subject = 0; subject < std::size(kSubjectNames); ++subject) {
            RegisterManuallyTimed(target.group, kSubjectNames[subject],
                                  [&target, subject](benchmark::State& state) { Measure(state, target, subject); })
                ->Iterations(1);
        }
    }
    return true;
}();

}  // namespace
}  // namespace bench
}  // namespace KavriWirna
