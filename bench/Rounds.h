// Subjects of a group measured together, in rounds that take turns, so that a change of the machine's load
// falls on all of them alike instead of on whichever ran alone at that moment. Main thread only.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace KavriWirna {
namespace bench {

// The turn of each of `subjects` subjects in round `round`: the order moves on by one each round (A B C,
// B C A, C A B, ...; with two, A B, B A, ...), so every subject goes first equally often.
inline std::vector<size_t> RoundOrder(int round, size_t subjects) {
    std::vector<size_t> order;
    for (size_t turn = 0; turn < subjects; ++turn) order.push_back((static_cast<size_t>(round) + turn) % subjects);
    return order;
}

// The seconds that `body` takes.
template <typename Body>
double SecondsOf(Body body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A subject's runs in rounds: the median, and the runs left out of it as libcurl 7.88.1's stalls (it may
// wait 1 s before it opens a passive data connection, the curl program and bare libcurl alike): runs that
// took at least 0.9 s longer than the subject's fastest. Ours (the first subject) does not wait so, and a
// slow run of ours counts.
struct RoundsMedian {
    double seconds = 0;
    int stalled = 0;
};

// Runs each of `runs` (one run of a subject, returning its seconds) `rounds` times, in turns as RoundOrder
// gives them; the median of each subject without its stalls, in the order of `runs`.
inline std::vector<RoundsMedian> MedianSecondsInRounds(const std::vector<std::function<double()>>& runs, int rounds) {
    constexpr double kStallSeconds = 0.9;
    std::vector<std::vector<double>> seconds(runs.size());
    for (int round = 0; round < rounds; ++round)
        for (size_t subject : RoundOrder(round, runs.size())) seconds[subject].push_back(runs[subject]());
    std::vector<RoundsMedian> medians;
    for (std::vector<double>& mine : seconds) {
        std::sort(mine.begin(), mine.end());
        const auto stalls = medians.empty() ? mine.end()
                                            : std::upper_bound(mine.begin(), mine.end(), mine.front() + kStallSeconds);
        const size_t kept = static_cast<size_t>(stalls - mine.begin());
        medians.push_back({mine[kept / 2], static_cast<int>(mine.size() - kept)});
    }
    return medians;
}

// Hands the results of one measurement of all a group's subjects to their benchmarks. The group's first
// subject (ours) measures every time it runs and keeps the others' results; another subject takes the
// oldest result kept for it, or measures them all itself when none is left (a filter left the first out).
template <typename Result>
class SharedRounds {
public:
    // Fills one result per subject, in the group's order; false when it failed (and skipped the benchmark).
    using MeasureAll = std::function<bool(std::vector<Result>& results)>;

    std::optional<Result> For(const std::string& group, size_t subject, const MeasureAll& measure) {
        std::vector<std::deque<Result>>& kept = kept_[group];
        if (subject > 0 && subject < kept.size() && !kept[subject].empty()) {
            Result result = std::move(kept[subject].front());
            kept[subject].pop_front();
            return result;
        }
        std::vector<Result> results;
        if (!measure(results) || subject >= results.size()) return std::nullopt;
        if (kept.size() < results.size()) kept.resize(results.size());
        for (size_t other = 1; other < results.size(); ++other) {
            if (other != subject) kept[other].push_back(std::move(results[other]));
        }
        return std::move(results[subject]);
    }

private:
    std::map<std::string, std::vector<std::deque<Result>>> kept_;
};

}  // namespace bench
}  // namespace KavriWirna
