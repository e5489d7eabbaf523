#include "Comparison.h"

#include <algorithm>
#include <unistd.h>

#include <cstdio>

namespace KavriWirna {
namespace bench {

namespace {

struct GroupDescription {
    Figure figure = Figure::MicrosecondsPerUnit;
    std::string unitName = "unit";
};

std::map<std::string, GroupDescription>& Descriptions() {
    static std::map<std::string, GroupDescription> descriptions;
    return descriptions;
}

// (group, subject) → the commands of one call.
std::map<std::pair<std::string, std::string>, std::vector<std::string>>& CommandNotes() {
    static std::map<std::pair<std::string, std::string>, std::vector<std::string>> notes;
    return notes;
}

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

void DescribeGroup(const std::string& group, Figure figure, const std::string& unitName) {
    Descriptions()[group] = {figure, unitName};
}

void NoteCommands(const std::string& group, const std::string& subject, const std::vector<std::string>& commands) {
    CommandNotes()[{group, subject}] = commands;
}

ComparisonReporter::ComparisonReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

void ComparisonReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        if (run.run_type != Run::RT_Iteration) continue;
        const std::string& name = run.run_name.function_name;
        const size_t slash = name.rfind('/');
        if (slash == std::string::npos) continue;
        const std::string group = name.substr(0, slash);
        const std::string subject = name.substr(slash + 1);
        if (std::find(groupOrder_.begin(), groupOrder_.end(), group) == groupOrder_.end()) groupOrder_.push_back(group);
        auto& subjects = groups_[group];
        auto at = std::find_if(subjects.begin(), subjects.end(), [&](const auto& s) { return s.first == subject; });
        if (at == subjects.end()) at = subjects.insert(subjects.end(), {subject, Totals{}});
        Totals& totals = at->second;
        if (run.error_occurred) {
            totals.error = run.error_message;
            continue;
        }
        // Repetitions add up.
        totals.seconds += run.real_accumulated_time;
        const auto units = run.counters.find(kUnits);
        if (units != run.counters.end()) totals.units += units->second.value;
        for (const char* note : {kCommandsPerCall, kStalls}) {
            const auto counter = run.counters.find(note);
            if (counter != run.counters.end()) totals.notes[note] = counter->second.value;
        }
    }
}

void ComparisonReporter::PrintComparison(std::ostream& out) const {
    out << "\nComparison (ratio = time per unit of the group's first subject / this subject's;\n"
           "            2.00: the first takes twice as long, 0.50: half as long)\n";
    char line[256];
    std::snprintf(line, sizeof line, "%-30s %-20s %16s %8s  %s\n", "group", "subject", "figure", "ratio", "notes");
    out << line;
    for (const std::string& group : groupOrder_) {
        const auto& subjects = groups_.at(group);
        const auto described = Descriptions().find(group);
        const GroupDescription description = described == Descriptions().end() ? GroupDescription{} : described->second;
        double firstPerUnit = 0;
        bool first = true;
        for (const auto& [subject, totals] : subjects) {
            std::string figure = "-", ratio = "", notes;
            if (!totals.error.empty()) {
                notes = "skipped: " + totals.error;
            } else if (totals.units > 0) {
                const double perUnit = totals.seconds / totals.units;
                figure = FigureText(description, perUnit);
                if (first) {
                    firstPerUnit = perUnit;
                } else if (firstPerUnit > 0) {
                    char text[32];
                    std::snprintf(text, sizeof text, "%.2f", firstPerUnit / perUnit);
                    ratio = text;
                }
                for (const auto& [name, value] : totals.notes) {
                    char text[48];
                    std::snprintf(text, sizeof text, "%s%s %.4g", notes.empty() ? "" : ", ", name.c_str(), value);
                    notes += text;
                }
            }
            if (first && totals.units > 0) first = false;
            std::snprintf(line, sizeof line, "%-30s %-20s %16s %8s  %s\n", group.c_str(), subject.c_str(),
                          figure.c_str(), ratio.c_str(), notes.c_str());
            out << line;
        }
    }
    if (CommandNotes().empty()) return;
    out << "\nFTP commands of one call in steady state (recorded by the fake server)\n";
    for (const auto& [key, commands] : CommandNotes()) {
        std::string joined;
        for (const std::string& command : commands) joined += (joined.empty() ? "" : " | ") + command;
        std::snprintf(line, sizeof line, "%-30s %-20s ", key.first.c_str(), key.second.c_str());
        out << line << (joined.empty() ? "(none)" : joined) << '\n';
    }
}

}  // namespace bench
}  // namespace KavriWirna
