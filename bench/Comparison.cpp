/*
 * Collects benchmark results while they run and turns them into a plain text report that compares
 * the subjects of a group with its first one. Two stores feed it: maps local to this source,
 * filled through DescribeGroup and NoteCommands, and the per-group totals that ReportRuns gathers
 * from the benchmark library. PrintComparison joins the two by group name, so it belongs after the
 * runs. It writes the ratio table first, then the recorded command lists, then a matrix of command
 * counts across subjects.
 */
#include "Comparison.h"

#include <algorithm>
#include <unistd.h>

#include <cstdio>
#include <iterator>

namespace KavriWirna {
namespace bench {

namespace {

// These defaults also serve a group that has results but was never described: microseconds per
// "unit" and no goal.
struct GroupDescription {
    Figure figure = Figure::MicrosecondsPerUnit;
    std::string unitName = "unit";
    Goal goal;
};

// The map is built on first use, because benchmarks describe their groups from static initializers
// in other sources, whose order relative to this one is not fixed.
std::map<std::string, GroupDescription>& Descriptions() {
    static std::map<std::string, GroupDescription> descriptions;
    return descriptions;
}

// A negative count of fewest commands means that none was given; such a note is listed but stays
// out of the matrix.
struct CommandNote {
    std::vector<std::string> commands;
    int fewest = -1;
    std::string cause;
};

// (group, subject) → the commands of one call.
std::map<std::pair<std::string, std::string>, CommandNote>& CommandNotes() {
    static std::map<std::pair<std::string, std::string>, CommandNote> notes;
    return notes;
}

// The groups whose calls ran on more than one subject, with their fewest commands: one line per group,
// one column per subject, each cell "<commands>/<fewest>" ("!" where more than the fewest).
void PrintCommandsMatrix(std::ostream& out) {
    // Columns follow the order in which subjects are first met in the sorted notes.
    std::vector<std::string> subjects;
    // The rows point into the notes map, so no note may be removed while the matrix is printed.
    std::map<std::string, std::map<std::string, const CommandNote*>> rows;
    for (const auto& [key, note] : CommandNotes()) {
        if (note.fewest < 0) continue;
        rows[key.first][key.second] = &note;
        if (std::find(subjects.begin(), subjects.end(), key.second) == subjects.end()) subjects.push_back(key.second);
    }
    // Drops groups with a single subject, which have nothing to set side by side. erase returns
    // the next row, so the loop needs no increment of its own.
    for (auto row = rows.begin(); row != rows.end();) row = row->second.size() > 1 ? std::next(row) : rows.erase(row);
    if (rows.empty()) return;
    char cell[64];
    out << "\nCommands per call / the fewest (\"!\": more than the fewest)\n";
    std::snprintf(cell, sizeof cell, "%-30s", "call");
    out << cell;
    for (const std::string& subject : subjects) {
        std::snprintf(cell, sizeof cell, " %13s", subject.c_str());
        out << cell;
    }
    out << '\n';
    for (const auto& [group, bySubject] : rows) {
        std::snprintf(cell, sizeof cell, "%-30s", group.c_str());
        out << cell;
        for (const std::string& subject : subjects) {
            // A subject that has no note for this group shows "-".
            const auto found = bySubject.find(subject);
            std::string text = "-";
            if (found != bySubject.end()) {
                const CommandNote& note = *found->second;
                // Four commands where two suffice read "4/2!", and exactly two read "2/2 ". The
                // trailing blank keeps the digits aligned in the right-justified column.
                text = std::to_string(note.commands.size()) + "/" + std::to_string(note.fewest) +
                       (static_cast<int>(note.commands.size()) > note.fewest ? "!" : " ");
            }
            std::snprintf(cell, sizeof cell, " %13s", text.c_str());
            out << cell;
        }
        out << '\n';
    }
}

// Takes seconds per unit for every kind of figure and scales them for display: 0.00125 s with unit
// "call" in milliseconds gives "1.250 ms/call". The throughput case inverts the value instead, so
// 1e-9 s per byte gives "954 MiB/s".
std::string FigureText(const GroupDescription& description, double secondsPerUnit) {
    char text[64];
    switch (description.figure) {
        case Figure::NanosecondsPerUnit:
            std::snprintf(text, sizeof text, "%.1f ns/%s", secondsPerUnit * 1e9, description.unitName.c_str());
            break;
        case Figure::MicrosecondsPerUnit:
            std::snprintf(text, sizeof text, "%.2f us/%s", secondsPerUnit * 1e6, description.unitName.c_str());
            break;
        case Figure::MillisecondsPerUnit:
        case Figure::MedianMilliseconds:
            std::snprintf(text, sizeof text, "%.3f ms/%s", secondsPerUnit * 1e3, description.unitName.c_str());
            break;
        case Figure::MebibytesPerSecond:
            // Units are bytes.
            std::snprintf(text, sizeof text, "%.0f MiB/s", 1.0 / secondsPerUnit / (1 << 20));
            break;
    }
    return text;
}

}  // namespace

void DescribeGroup(const std::string& group, Figure figure, const std::string& unitName, Goal goal) {
    Descriptions()[group] = {figure, unitName, std::move(goal)};
}

void NoteCommands(const std::string& group, const std::string& subject, const std::vector<std::string>& commands,
                  int fewest, const std::string& cause) {
    // A later note for the same group and subject replaces the earlier one, so a repeated
    // benchmark leaves its last commands.
    CommandNotes()[{group, subject}] = {commands, fewest, cause};
}

ComparisonReporter::ComparisonReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

void ComparisonReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        // Aggregates such as the mean over repetitions are left out; adding them would count the
        // same time twice.
        if (run.run_type != Run::RT_Iteration) continue;
        // The function name is the registered name without the suffixes the library appends for
        // iterations or timing mode, so the text after its last slash is the subject.
        const std::string& name = run.run_name.function_name;
        const size_t slash = name.rfind('/');
        if (slash == std::string::npos) continue;
        const std::string group = name.substr(0, slash);
        const std::string subject = name.substr(slash + 1);
        // The map sorts groups by name, so the order in which they ran is kept separately for the
        // table.
        if (std::find(groupOrder_.begin(), groupOrder_.end(), group) == groupOrder_.end()) groupOrder_.push_back(group);
        auto& subjects = groups_[group];
        // Subjects sit in a vector because their order matters: the front one is the base of the
        // ratios.
        auto at = std::find_if(subjects.begin(), subjects.end(), [&](const auto& s) { return s.first == subject; });
        if (at == subjects.end()) at = subjects.insert(subjects.end(), {subject, Totals{}});
        Totals& totals = at->second;
        // A failed run adds neither time nor units, but its subject keeps a row, shown as skipped
        // with the message.
        if (run.error_occurred) {
            totals.error = run.error_message;
            continue;
        }
        // Repetitions add up. With manual time, real_accumulated_time holds the time the benchmark set.
        totals.seconds += run.real_accumulated_time;
        const auto units = run.counters.find(kUnits);
        if (units != run.counters.end()) totals.units += units->second.value;
        for (const char* note : {kCommandsPerCall, kStalls, kMedianMs, kWorstMs, kWallMs, kPeakGrowthKiB, kHeldBytesPerEntry, kStalledRuns, kRoundTrips}) {
            const auto counter = run.counters.find(note);
            // Unlike time and units, these counters are not summed: the last repetition's value
            // stands.
            if (counter != run.counters.end()) totals.notes[note] = counter->second.value;
        }
    }
}

void ComparisonReporter::PrintComparison(std::ostream& out) const {
    out << "\nComparison (ratio = our speed / this subject's, from the time per unit: higher is better for us;\n"
           "            2.00: ours takes half as long, 0.50: twice as long)\n";
    char line[320];
    std::snprintf(line, sizeof line, "%-30s %-20s %16s %8s  %-28s %s\n", "group", "subject", "figure", "ratio", "goal",
                  "notes");
    out << line;
    for (const std::string& group : groupOrder_) {
        const auto& subjects = groups_.at(group);
        const auto described = Descriptions().find(group);
        const GroupDescription description = described == Descriptions().end() ? GroupDescription{} : described->second;
        const Goal& goal = description.goal;
        // Gives seconds per unit whatever the figure. The median counter is in milliseconds and is
        // divided by 1000 here, since FigureText scales it back up. The division by units relies
        // on the caller having checked that they are above zero.
        const auto perUnitOf = [&description](const Totals& totals) {
            if (description.figure != Figure::MedianMilliseconds) return totals.seconds / totals.units;
            const auto median = totals.notes.find(kMedianMs);
            return median == totals.notes.end() ? 0.0 : median->second / 1e3;
        };
        double firstPerUnit = 0;
        bool first = true;
        for (const auto& [subject, totals] : subjects) {
            std::string figure = "-", ratio, goalText, notes;
            if (!totals.error.empty()) {
                notes = "skipped: " + totals.error;
            } else if (totals.units > 0) {
                const double perUnit = perUnitOf(totals);
                figure = FigureText(description, perUnit);
                char text[64];
                if (first) {
                    firstPerUnit = perUnit;
                    if (goal.noStalls) {
                        // A missing stall counter counts as a missed goal, so a benchmark with
                        // this goal has to report the counter even when it is zero.
                        const auto stalls = totals.notes.find(kStalls);
                        const bool holds = stalls != totals.notes.end() && stalls->second == 0;
                        goalText = std::string("no call > 50 ms: ") + (holds ? "holds" : "MISSED");
                    }
                } else if (firstPerUnit > 0) {
                    // Time per unit is the inverse of speed, so the other subject's time goes on
                    // top: ours at 2 ms against 3 ms gives 1.50.
                    std::snprintf(text, sizeof text, "%.2f", perUnit / firstPerUnit);
                    ratio = text;
                    // The goal appears on the row of the subject it names, whether as peer or as
                    // floor.
                    for (const auto& [peer, least] : {std::pair(goal.peer, goal.minimumRatio),
                                                      std::pair(goal.floor, goal.floorRatio)}) {
                        if (peer.empty() || subject != peer) continue;
                        // The unrounded ratio is tested, so 0.896 against a goal of 0.90 prints as
                        // 0.90 and still reads MISSED.
                        const bool holds = perUnit / firstPerUnit >= least;
                        std::snprintf(text, sizeof text, ">= %.2f: %s", least, holds ? "holds" : "MISSED");
                        goalText = text;
                    }
                }
            }
            if (totals.error.empty()) {
                for (const auto& [name, value] : totals.notes) {
                    char text[64];
                    std::snprintf(text, sizeof text, "%s%s %.4g", notes.empty() ? "" : ", ", name.c_str(), value);
                    notes += text;
                }
            }
            if (first && totals.units > 0) first = false;
            std::snprintf(line, sizeof line, "%-30s %-20s %16s %8s  %-28s %s\n", group.c_str(), subject.c_str(),
                          figure.c_str(), ratio.c_str(), goalText.c_str(), notes.c_str());
            out << line;
        }
    }
    // Without any recorded commands the report ends with the table.
    if (CommandNotes().empty()) return;
    out << "\nFTP commands of one call in steady state (the fake server's record; a real server's: the protocol "
           "trace)\n";
    for (const auto& [key, note] : CommandNotes()) {
        std::string joined;
        for (const std::string& command : note.commands) joined += (joined.empty() ? "" : " | ") + command;
        // The two padded names and their blanks take 30 + 1 + 20 + 1 = 52 columns, which is the
        // indent of the cause line below; change both together.
        std::snprintf(line, sizeof line, "%-30s %-20s ", key.first.c_str(), key.second.c_str());
        out << line;
        if (note.fewest >= 0) {
            std::snprintf(line, sizeof line, "%zu (fewest %d): ", note.commands.size(), note.fewest);
            out << line;
        }
        // The joined commands go straight to the stream, so their length is not bound by the line
        // buffer.
        out << (joined.empty() ? "(none)" : joined) << '\n';
        // The cause explains surplus commands only, so it is left out when the call sent no more
        // than the fewest.
        if (!note.cause.empty() && static_cast<int>(note.commands.size()) > note.fewest)
            out << std::string(52, ' ') << "beyond the fewest: " << note.cause << '\n';
    }
    PrintCommandsMatrix(out);
}

}  // namespace bench
}  // namespace KavriWirna
