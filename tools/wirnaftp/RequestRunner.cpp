#include "RequestRunner.h"

#include <algorithm>

namespace wirnaftp {

using KavriWirna::NetChannel;
using KavriWirna::WirnaException;

RequestRunner::RequestRunner(NetChannel& channel, RequestStatus& output) : channel_(channel), output_(output) {}

RequestRunner::~RequestRunner() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!inFlight_) return;
    lock.unlock();
    channel_.Cancel();
    lock.lock();
    changed_.wait(lock, [this] { return finished_; });
}

void RequestRunner::Run(const Post& post, Kind kind, const TransferLabel& label) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ThrowIfInterrupted();
        lines_.clear();
        lastReplyText_.clear();
        lastReplyCode_ = 0;
        lastVerb_.clear();
        connecting_ = kind == Kind::Connect;
        notes_.clear();
        progressChanged_ = finished_ = false;
        counted_ = 0;
        failure_.reset();
        // Set before the post: from then on the destructor waits for the final event, which calls this
        // listener and the channel, so that neither is deleted before it.
        inFlight_ = true;
    }
    try {
        post(channel_, this);
    } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        inFlight_ = false;
        throw;
    }
    if (kind == Kind::Transfer) output_.BeginTransfer(label);

    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] {
            return finished_ || !lines_.empty() || progressChanged_ || (interrupted_ && !cancelSent_);
        });
        // Taken together under the lock: every line reported before the final event is printed before it.
        std::deque<std::string> lines;
        lines.swap(lines_);
        const bool progressChanged = progressChanged_;
        const bool counted = counted_ > done_;
        const double done = counted ? counted_ : done_, total = counted ? -1 : total_;
        const bool finished = finished_;
        const bool cancel = interrupted_ && !cancelSent_;
        progressChanged_ = false;
        cancelSent_ = cancelSent_ || cancel;
        // The channel's lock is taken by Cancel and held around the listener: never both with this one.
        lock.unlock();
        if (cancel) channel_.Cancel();
        for (const std::string& line : lines) output_.StatusLine(line);
        if (progressChanged) output_.Progress(done, total);
        lock.lock();
        if (finished) break;
    }
    inFlight_ = false;
    lock.unlock();
    output_.EndTransfer();
    lock.lock();
    // An interrupted request may also fail for what the interrupt did to its stream: it was cancelled.
    ThrowIfInterrupted();
    if (failure_) throw *failure_;
}

Dialogue RequestRunner::DialogueOf(const WirnaException& failure) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {failure.replyCode != 0 && failure.replyCode == lastReplyCode_ ? lastReplyText_ : std::string(), lastVerb_,
            connecting_};
}

std::vector<std::string> RequestRunner::Notes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return notes_;
}

void RequestRunner::CountRead(size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    counted_ += static_cast<double>(bytes);
    progressChanged_ = true;
    changed_.notify_one();
}

void RequestRunner::Interrupt() {
    std::lock_guard<std::mutex> lock(mutex_);
    interrupted_ = true;
    changed_.notify_all();
}

void RequestRunner::Pause(std::chrono::milliseconds pause) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, pause, [this] { return interrupted_; });
    ThrowIfInterrupted();
}

void RequestRunner::Rearm() {
    std::lock_guard<std::mutex> lock(mutex_);
    interrupted_ = cancelSent_ = false;
}

void RequestRunner::ThrowIfInterrupted() const {
    if (interrupted_) throw WirnaException(KavriWirna::Error::Cancelled);
}

// On the worker, with the channel's lock held: the queries used here are the ones allowed there and take no
// lock. Each event's figures are copied into this object's queue, and the waiting thread is woken.
void RequestRunner::OnChannelEvent(NetChannel* channel, int event) {
    const auto deliver = [this](const auto& change) {
        std::lock_guard<std::mutex> lock(mutex_);
        change();
        changed_.notify_one();
    };
    switch (event) {
        case KavriWirna::StatusChanged: {
            std::string line;
            channel->GetStatusText(line);  // this event's own line: the next event replaces it
            // A reply's last line, " < NNN text", is kept for the failure's description.
            const bool reply = line.size() >= 7 && line.compare(0, 3, " < ") == 0 && line[6] == ' ' &&
                               std::all_of(line.begin() + 3, line.begin() + 6, [](char c) { return c >= '0' && c <= '9'; });
            // Lines of the dialogue start with " > ", " < " or " * "; any other is a note of the request's own.
            const bool note = line.compare(0, 3, " > ") != 0 && line.compare(0, 3, " < ") != 0 &&
                              line.compare(0, 3, " * ") != 0;
            const bool command = line.compare(0, 3, " > ") == 0;
            if (!reply && !note && !command && !output_.ShowsDialogue()) return;
            deliver([&] {
                if (command) lastVerb_ = line.substr(3, line.find(' ', 3) == std::string::npos ? std::string::npos : line.find(' ', 3) - 3);
                if (reply) {
                    lastReplyCode_ = std::stoi(line.substr(3, 3));
                    lastReplyText_ = line.substr(7, 256);
                }
                if (note && notes_.size() < kMaxNotes) notes_.push_back(line.substr(0, 256));
                if (output_.ShowsDialogue()) lines_.push_back(std::move(line));
            });
            return;
        }
        case KavriWirna::ProgressChanged: {
            if (!output_.ShowsProgress()) return;
            double done = 0, total = -1;
            channel->GetProgress(done, total);
            deliver([&] {
                done_ = done;
                total_ = total;
                progressChanged_ = true;
            });
            return;
        }
        case KavriWirna::RequestSucceeded: deliver([&] { finished_ = true; }); return;
        case KavriWirna::RequestFailed: {
            WirnaException failure(KavriWirna::Error::Unclassified);
            try {
                channel->ThrowLastError();
            } catch (const WirnaException& e) {
                failure = e;
            }
            deliver([&] {
                failure_ = failure;
                finished_ = true;
            });
            return;
        }
        default: return;
    }
}

}  // namespace wirnaftp
