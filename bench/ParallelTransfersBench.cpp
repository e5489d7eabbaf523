// A tree of small files through the delay link (20 ms a round trip), each subject run as a user runs it,
// a whole command from start to exit: the wirnaftp program's get -r over its default number of connections
// and over one (-P 1), and the curl program fetching the same files' URLs in one command. On a network a
// small file costs round trips, not bytes: `round_trips` is the time per file ÷ the round trip.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Comparison.h"
#include "Rounds.h"
#include "ServerFixtures.h"

#include "support/DelayLink.h"
#include "support/FakeFtpServer.h"

namespace KavriWirna {
namespace bench {
namespace {

namespace fs = std::filesystem;

constexpr const char* kGroup = "rtt20ms.get-r.100x10KB";
constexpr int kFiles = 100;
constexpr size_t kFileBytes = 10 * 1024;
constexpr int kRounds = 5;
constexpr std::chrono::milliseconds kOneWay{10};

std::string FileName(int index) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d.bin", index);
    return name;
}

// The fake server holding /tree, the delay link in front of it and a local directory for the copies.
struct DelayedTree {
    DelayedTree() : link(server.Port(), kOneWay) {
        for (int i = 0; i < kFiles; ++i) server.AddFile("/tree/" + FileName(i), std::string(kFileBytes, 'a' + i % 26));
        destination = fs::temp_directory_path() / ("wirnaftp-bench-tree-" + std::to_string(getpid()));
    }
    ~DelayedTree() { fs::remove_all(destination); }

    // Runs `command` with its output dropped, into a fresh destination; its seconds, or -1 when it failed.
    double Run(const std::string& command) const {
        fs::remove_all(destination);
        fs::create_directories(destination);
        int status = -1;
        const double seconds = SecondsOf([&] { status = std::system((command + " >/dev/null 2>&1").c_str()); });
        return status == 0 ? seconds : -1;
    }

    test::FakeFtpServer server;
    test::DelayLink link;
    fs::path destination;
};

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

std::vector<std::function<double()>> Runs(const DelayedTree& tree) {
    const std::string program = Quoted(WIRNAFTP_BINARY_DIR "/bin/wirnaftp");
    const std::string url = Quoted(tree.link.Url(tree.server.Url("/")));
    const std::string copy = " get -r tree " + Quoted((tree.destination / "tree").string());
    std::string curl = "curl -q -sS --output-dir " + Quoted(tree.destination.string()) + " --remote-name-all";
    for (int i = 0; i < kFiles; ++i) curl += " " + Quoted(tree.link.Url(tree.server.Url("/tree/" + FileName(i))));
    return {[&tree, program, url, copy] { return tree.Run(program + " " + url + copy); },
            [&tree, program, url, copy] { return tree.Run(program + " -P 1 " + url + copy); },
            [&tree, curl] { return tree.Run(curl); }};
}

SharedRounds<RoundsMedian>& Results() {
    static SharedRounds<RoundsMedian> results;
    return results;
}

void Measure(benchmark::State& state, size_t subject) {
    const std::optional<RoundsMedian> median = Results().For(kGroup, subject, [&](std::vector<RoundsMedian>& all) {
        DelayedTree tree;
        all = MedianSecondsInRounds(Runs(tree), kRounds);
        for (const RoundsMedian& one : all)
            if (one.seconds < 0) {
                state.SkipWithError("a command failed");
                return false;
            }
        return true;
    });
    if (!median) return;
    for (auto _ : state) state.SetIterationTime(median->seconds);
    state.counters[kUnits] = kFiles;
    state.counters[kRoundTrips] = median->seconds / kFiles / std::chrono::duration<double>(2 * kOneWay).count();
    if (median->stalled > 0) state.counters[kStalledRuns] = median->stalled;
}

[[maybe_unused]] const bool registered = [] {
    DescribeGroup(kGroup, Figure::MillisecondsPerUnit, "file", Goal("curl", 3.0).AndFloor("wirnaftp-P1", 3.0));
    const char* const subjects[] = {"wirnaftp", "wirnaftp-P1", "curl"};
    for (size_t subject = 0; subject < 3; ++subject)
        RegisterManuallyTimed(kGroup, subjects[subject], [subject](benchmark::State& state) { Measure(state, subject); })
            ->Iterations(1);
    return true;
}();

}  // namespace
}  // namespace bench
}  // namespace KavriWirna
