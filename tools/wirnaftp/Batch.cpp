/*
 * Collects the outcome of a command's paths. Item runs the work for one path and passes a failure
 * that concerns that path alone to Fail, which keeps it under the mutex; other exceptions go on to
 * the caller. For a single file nothing is kept and the failure leaves at once. Finish comes last,
 * prints what was kept and throws the summary.
 */
#include "Batch.h"

#include <ostream>

#include "ErrorText.h"

namespace wirnaftp {

Batch::Batch(const Invocation& invocation, std::string command, bool single, std::string done)
    : invocation_(invocation), command_(std::move(command)), single_(single), done_(std::move(done)) {}

bool Batch::Item(const std::string& path, const std::function<void()>& work) { return Item(invocation_, path, work); }

bool Batch::Item(const Invocation& on, const std::string& path, const std::function<void()>& work) {
    // Set before the work runs, so that an exception leaving this method finds the path already
    // named.
    on.where = command_ + " " + path;
    if (single_) {
        work();
        return true;
    }
    try {
        work();
        return true;
    } catch (const KavriWirna::WirnaException& failure) {
        if (!AffectsOnlyThisPath(failure.code)) throw;
        Fail(path, DescribeFailure(failure, on.where, on.requests.DialogueOf(failure)));
    } catch (const PathError& failure) {
        Fail(path, failure.what());
    }
    return false;
}

void Batch::Fail(const std::string& path, const std::string& happened) {
    if (single_) throw PathError(command_ + " " + path, happened);
    std::lock_guard<std::mutex> lock(mutex_);
    failures_.emplace_back(command_ + " " + path, happened);
}

void Batch::Counted(bool deletion) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Without Tally a deletion adds to counted_ like a copy, so Tally has to come before the first
    // deletion that is to be counted apart.
    ++(tally_ && deletion ? deleted_ : counted_);
}

size_t Batch::FailureCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failures_.size();
}

void Batch::Tally(size_t skipped) {
    tally_ = true;
    skipped_ = skipped;
}

void Batch::Skip(const std::string& path, const std::string& why) const {
    if (printSkip_) return printSkip_(command_ + " " + path, why);
    PrintError(command_ + " " + path, why);
}

void Batch::PrintSkipsThrough(std::function<void(const std::string&, const std::string&)> print) {
    printSkip_ = std::move(print);
}

// Reads the counts and failures without the mutex, so the threads that call Item and Counted must
// be done by then.
void Batch::Finish() const {
    invocation_.where = command_;
    if (tally_) {
        const std::string tally = std::to_string(counted_) + " copied, " + std::to_string(skipped_) + " skipped, " +
                                  std::to_string(deleted_) + " deleted, " + std::to_string(failures_.size()) +
                                  " failed";
        if (failures_.empty()) {
            invocation_.out << command_ << ": " << tally << '\n';
            return;
        }
        for (const auto& failure : failures_) PrintError(failure.first, failure.second);
        throw PathError(command_, tally);
    }
    if (failures_.empty()) return;
    for (const auto& failure : failures_) PrintError(failure.first, failure.second);
    // One failure and three counted files with the default `done` give "1 failure, 3 files
    // copied".
    throw PathError(command_, std::to_string(failures_.size()) + (failures_.size() == 1 ? " failure, " : " failures, ") +
                                  std::to_string(counted_) + (counted_ == 1 ? " file " : " files ") + done_);
}

bool Batch::AffectsOnlyThisPath(int code) { return KavriWirna::Error::LeavesConnectionUsable(code); }

}  // namespace wirnaftp
