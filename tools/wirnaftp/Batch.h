// The failure policy of a command that copies several files: a failure of one path is kept and reported at the
// end with a count, a cancel or a failure that leaves no connection ends the command at once.
// Item, Fail, Counted and Skip may be called from several threads at once; the rest from one.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Commands.h"

namespace wirnaftp {

class Batch {
public:
    // `single`: the command copies one file the user named; its failure is the command's own, with no count.
    // `done` says what happened to the files the summary counts.
    Batch(const Invocation& invocation, std::string command, bool single = false, std::string done = "copied");

    // Runs `work` for one path, with `where` naming the command and the path. A failure of that path alone is
    // kept for the report; a cancel, or a failure that leaves no connection to go on with, ends the batch.
    // Returns whether `work` succeeded.
    bool Item(const std::string& path, const std::function<void()>& work);
    // The same on another channel: `on` is that channel's invocation.
    bool Item(const Invocation& on, const std::string& path, const std::function<void()>& work);
    // One file done: copied or removed, or with Tally a deletion (`deletion`) counted apart.
    void Counted(bool deletion = false);

    // The summary of a mirror: Finish says "C copied, S skipped, D deleted, F failed" on the standard
    // output when nothing failed, else as the failure summary; `skipped` files were up to date.
    void Tally(size_t skipped);

    // A failure found on the way, e.g. a pattern that matches nothing.
    void Fail(const std::string& path, const std::string& happened);
    // Something left out that is no failure, e.g. a link in a tree: said at once, on one line.
    void Skip(const std::string& path, const std::string& why) const;
    // Skip's lines go through `print` (the error line's WHAT and HAPPENED) instead of straight to stderr.
    void PrintSkipsThrough(std::function<void(const std::string& what, const std::string& happened)> print);
    // The failures kept so far.
    size_t FailureCount() const;
    // Whether the command copies one file the user named.
    bool Single() const { return single_; }
    // Prints every failure and throws a summary when there was any.
    void Finish() const;

    // Whether the failure of one path's request leaves the connection usable for the next.
    static bool AffectsOnlyThisPath(int code);

private:
    const Invocation& invocation_;
    const std::string command_;
    const bool single_;
    const std::string done_;
    std::function<void(const std::string&, const std::string&)> printSkip_;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> failures_;  // where, what happened; under mutex_
    size_t counted_ = 0;                                         // under mutex_
    size_t deleted_ = 0;                                         // under mutex_
    bool tally_ = false;
    size_t skipped_ = 0;
};

}  // namespace wirnaftp
