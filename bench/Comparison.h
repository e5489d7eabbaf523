// The comparison table of the benchmark suite: every benchmark is named "<group>/<subject>", and after the
// run each group's subjects are shown against the group's first subject (ours). Not thread-safe: register
// and report from the main thread.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace KavriWirna {
namespace bench {

// How a group's figure is shown. Every benchmark counts its units (lines, calls, entries, bytes) in the
// counter kUnits, over all its iterations; the figure is derived from the real time per unit, except
// MedianMilliseconds, which shows the counter kMedianMs (the median call).
enum class Figure { NanosecondsPerUnit, MicrosecondsPerUnit, MillisecondsPerUnit, MebibytesPerSecond, MedianMilliseconds };

constexpr const char* kUnits = "units";
// Optional counters shown beside the figure: FTP commands sent per call, calls that took longer than
// 50 ms, the median and the worst call in milliseconds, the wall-clock time per call, memory growth, round trips.
constexpr const char* kCommandsPerCall = "cmds";
constexpr const char* kStalls = "over50ms";
constexpr const char* kMedianMs = "median_ms";
constexpr const char* kWorstMs = "worst_ms";
constexpr const char* kWallMs = "wall_ms";
constexpr const char* kPeakGrowthKiB = "peak_growth_KiB";  // the process's peak memory growth over the run
constexpr const char* kHeldBytesPerEntry = "held_B_per_entry";  // resident memory a kept listing holds per entry
constexpr const char* kStalledRuns = "stalled_runs";  // runs in rounds left out of the median as 1 s stalls
constexpr const char* kRoundTrips = "round_trips";  // the time per call over a delay link ÷ its round trip

// What a group aims at: our speed ÷ the speed of subject `peer` at least `minimumRatio`, and with
// `noStalls` no call of ours over 50 ms; with a `floor`, also our speed ÷ that subject's at least
// `floorRatio`. An empty peer and no noStalls: no goal.
struct Goal {
    Goal() = default;
    Goal(std::string peerName, double least, bool withoutStalls = false)
        : peer(std::move(peerName)), minimumRatio(least), noStalls(withoutStalls) {}
    Goal AndFloor(std::string floorName, double least) const {
        Goal both = *this;
        both.floor = std::move(floorName);
        both.floorRatio = least;
        return both;
    }

    std::string peer;
    double minimumRatio = 0;
    bool noStalls = false;
    std::string floor;
    double floorRatio = 0;
};

// Declares how the figures of `group` read, e.g. ("listing.parse.unix", NanosecondsPerUnit, "line"), and
// its goal.
void DescribeGroup(const std::string& group, Figure figure, const std::string& unitName, Goal goal = {});

// Registers `function` as "<group>/<subject>", timed in real time: the work runs on channel worker threads,
// in servers and in child processes.
template <typename Function>
benchmark::internal::Benchmark* Register(const std::string& group, const std::string& subject, Function function) {
    return benchmark::RegisterBenchmark((group + "/" + subject).c_str(), std::move(function))->UseRealTime();
}

// The same for a subject measured in rounds together with others: `function` reports the subject's own
// time through state.SetIterationTime, and the table reads that time.
template <typename Function>
benchmark::internal::Benchmark* RegisterManuallyTimed(const std::string& group, const std::string& subject,
                                                      Function function) {
    return benchmark::RegisterBenchmark((group + "/" + subject).c_str(), std::move(function))->UseManualTime();
}

// Records the FTP commands that one call of a subject sent, for the list after the table; with `fewest`
// (the fewest commands the protocol needs for the call) at least 0, the count beside them, and `cause`,
// what the commands beyond the fewest are for.
void NoteCommands(const std::string& group, const std::string& subject, const std::vector<std::string>& commands,
                  int fewest = -1, const std::string& cause = {});

// Prints Google Benchmark's console output as usual and keeps every run's time and units for the table.
class ComparisonReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal.
    ComparisonReporter();
    void ReportRuns(const std::vector<Run>& runs) override;
    // The table: per group, each subject's figure and the speed ratio of the group's first subject (ours)
    // to it (higher is better for us: 2.00 means ours takes half as long per unit), the goal and whether
    // it holds, then the noted command lists.
    void PrintComparison(std::ostream& out) const;

private:
    struct Totals {
        double seconds = 0;
        double units = 0;
        std::map<std::string, double> notes;  // counters shown beside the figure, last value
        std::string error;
    };
    std::vector<std::string> groupOrder_;
    std::map<std::string, std::vector<std::pair<std::string, Totals>>> groups_;
};

}  // namespace bench
}  // namespace KavriWirna
