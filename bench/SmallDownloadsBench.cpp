// Small downloads in a row, where the data connection's setup is the cost: 1,000 GetData of a 10-byte
// file on one connection to each server, against a bare libcurl handle and the curl program (one command
// with all the URLs). Besides the mean, each subject reports the calls over 50 ms, the median and the
// worst call: the figure of libcurl's waits before it opens a passive data connection.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "Comparison.h"
#include "Peers.h"
#include "ServerFixtures.h"
#include "support/FakeFtpServer.h"
#include "support/GeneratedStreams.h"
#include "support/RealFtpServer.h"

namespace KavriWirna {
namespace bench {
namespace {

using Clock = std::chrono::steady_clock;
using test::RealFtpServer;

constexpr int kCalls = 1000;
// A subject that stalls on every call (1 s each) would take a quarter of an hour: each subject stops after
// this long and reports the calls it made.
constexpr auto kTimeBudget = std::chrono::seconds(10);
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

// Reports the seconds of every call: the count, the stalls, the median (the group's figure) and the worst.
void Report(benchmark::State& state, std::vector<double> seconds) {
    if (seconds.empty()) return;
    std::sort(seconds.begin(), seconds.end());
    state.counters[kUnits] = static_cast<double>(seconds.size());
    state.counters[kStalls] = static_cast<double>(
        seconds.end() - std::upper_bound(seconds.begin(), seconds.end(), kStallSeconds));
    state.counters[kMedianMs] = seconds[seconds.size() / 2] * 1e3;
    state.counters[kWorstMs] = seconds.back() * 1e3;
}

// Times `get` once per call, kCalls times or until the budget is spent.
void TimeCalls(benchmark::State& state, const std::function<void()>& get) {
    std::vector<double> seconds;
    seconds.reserve(kCalls);
    for (auto _ : state) {
        const Clock::time_point begin = Clock::now();
        for (int call = 0; call < kCalls && Clock::now() - begin < kTimeBudget; ++call) {
            const Clock::time_point started = Clock::now();
            if (!SkipOnFailure(state, get)) return;
            seconds.push_back(std::chrono::duration<double>(Clock::now() - started).count());
        }
    }
    Report(state, std::move(seconds));
}

void GetOurs(benchmark::State& state, const SmallTarget& target) {
    const std::string url = BaseUrl(state, target);
    std::unique_ptr<FTPNetChannelImpl> channel;
    if (url.empty() || !SkipOnFailure(state, [&] { channel = ConnectChannel(url); })) return;
    const auto get = [&] {
        test::ChecksumSink sinkBuffer;
        std::ostream sink(&sinkBuffer);
        channel->GetData(Kavri::URI(kSmallPath), sink, nullptr, false);
        if (sinkBuffer.Sum().Count() != std::strlen(kSmallFileContent)) throw std::runtime_error("wrong content");
    };
    TimeCalls(state, get);
    if (!target.fake) return;
    // One more, untimed, for the commands of a download in steady state.
    const size_t before = FakeServer().Commands().size();
    if (!SkipOnFailure(state, get)) return;
    const std::vector<std::string> all = FakeServer().Commands();
    NoteCommands(target.group, "wirnaftp", std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()));
}

void GetLibcurl(benchmark::State& state, const SmallTarget& target) {
    const std::string url = BaseUrl(state, target);
    if (url.empty()) return;
    BareLibcurlClient client;
    TimeCalls(state, [&] {
        size_t received = 0;
        const CURLcode rc = client.Get(url + kSmallPath, [&](const char*, size_t size) { received += size; });
        if (rc != CURLE_OK) throw std::runtime_error(curl_easy_strerror(rc));
        if (received != std::strlen(kSmallFileContent)) throw std::runtime_error("wrong content");
    });
}

// The curl program downloads all the URLs in one command (one connection), from a config file that names
// each URL and its output, and prints each transfer's total time; it is ended when the budget is spent.
void GetCurlTool(benchmark::State& state, const SmallTarget& target) {
    const std::string url = BaseUrl(state, target);
    if (url.empty()) return;
    char configPath[] = "/tmp/wirnaftp-bench-curl-XXXXXX";
    const int fd = ::mkstemp(configPath);
    if (fd < 0) {
        state.SkipWithError("cannot write the curl config");
        return;
    }
    ::close(fd);
    {
        std::ofstream config(configPath, std::ios::trunc);
        for (int call = 0; call < kCalls; ++call) config << "url = \"" << url << kSmallPath << "\"\noutput = \"/dev/null\"\n";
    }
    std::vector<double> seconds;
    for (auto _ : state) {
        std::string printed;
        // A run cut short at the budget fails; the transfers it finished still count. The times go to the
        // unbuffered standard error, so that an ended curl has printed them all.
        RunCurlTool(std::string("-w '%{stderr}%{time_total}\\n' -K ") + configPath + " 2>&1",
                    [&](const char* data, size_t size) { printed.append(data, size); },
                    static_cast<int>(kTimeBudget.count()));
        std::istringstream lines(printed);
        for (std::string line; std::getline(lines, line);) {
            char* end = nullptr;
            const double value = std::strtod(line.c_str(), &end);
            if (end != line.c_str() && *end == '\0') seconds.push_back(value);  // not curl's error lines
        }
    }
    ::unlink(configPath);
    if (seconds.empty()) state.SkipWithError("curl made no transfer");
    Report(state, std::move(seconds));
}

[[maybe_unused]] const bool registered = [] {
    for (const SmallTarget& target : kTargets) {
        DescribeGroup(target.group, Figure::MedianMilliseconds, "call", {"curl-tool", 1.0, true});
        Register(target.group, "wirnaftp", [&target](benchmark::State& state) { GetOurs(state, target); })
            ->Iterations(1);
        Register(target.group, "libcurl", [&target](benchmark::State& state) { GetLibcurl(state, target); })
            ->Iterations(1);
        Register(target.group, "curl-tool", [&target](benchmark::State& state) { GetCurlTool(state, target); })
            ->Iterations(1);
    }
    return true;
}();

}  // namespace
}  // namespace bench
}  // namespace KavriWirna
