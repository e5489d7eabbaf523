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
// counter kUnits, over all its iterations; the figure is derived from the real time per unit.
enum class Figure { NanosecondsPerUnit, MicrosecondsPerUnit, MillisecondsPerUnit, MebibytesPerSecond };

constexpr const char* kUnits = "units";
// Optional counters shown beside the figure: FTP commands sent per call, and calls that waited longer
// than 150 ms.
constexpr const char* kCommandsPerCall = "cmds";
constexpr const char* kStalls = "stalls";

// Declares how the figures of `group` read, e.g. ("listing.parse.unix", NanosecondsPerUnit, "line").
void DescribeGroup(const std::string& group, Figure figure, const std::string& unitName);

// Registers `function` as "<group>/<subject>", timed in real time: the work runs on channel worker threads,
// in servers and in child processes.
template <typename Function>
benchmark::internal::Benchmark* Register(const std::string& group, const std::string& subject, Function function) {
    return benchmark::RegisterBenchmark((group + "/" + subject).c_str(), std::move(function))->UseRealTime();
}

// Records the FTP commands that one call of a subject sent, for the list after the table.
void NoteCommands(const std::string& group, const std::string& subject, const std::vector<std::string>& commands);

// Prints Google Benchmark's console output as usual and keeps every run's time and units for the table.
class ComparisonReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal.
    ComparisonReporter();
    void ReportRuns(const std::vector<Run>& runs) override;
    // The table: per group, each subject's figure and the time ratio to the group's first subject
    // (ours ÷ subject: 2.00 means ours takes twice as long per unit), then the noted command lists.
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
