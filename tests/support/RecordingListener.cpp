/*
 * Stores what the channel's callback delivers in vectors that are never trimmed, under one mutex,
 * and wakes test threads that wait for a count of events or copy the vectors out.
 */
#include "RecordingListener.h"

#include <algorithm>

namespace KavriWirna {
namespace test {

void RecordingListener::OnChannelEvent(NetChannel* channel, int event) {
    std::string status;
    double done = 0;
    double total = 0;
    // The channel is queried before the mutex is taken, so no call into it runs while this
    // listener's lock is held.
    if (event == StatusChanged) channel->GetStatusText(status);
    if (event == ProgressChanged) channel->GetProgress(done, total);
    std::lock_guard<std::mutex> lock(mutex_);
    // The event and its details go in under one lock, so a woken waiter finds both.
    events_.push_back(event);
    if (event == StatusChanged) statusLines_.push_back(status);
    if (event == ProgressChanged) progress_.emplace_back(done, total);
    changed_.notify_all();
}

bool RecordingListener::WaitForFinalEvents(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Counts from the listener's creation, not from this call: after one finished request, waiting
    // for the second needs `count` 2, as 1 returns at once.
    return changed_.wait_for(lock, timeout, [&] {
        return static_cast<size_t>(std::count_if(events_.begin(), events_.end(), [](int e) {
                   return e == RequestSucceeded || e == RequestFailed;
               })) >= count;
    });
}

bool RecordingListener::WaitForStarts(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        return static_cast<size_t>(std::count(events_.begin(), events_.end(), RequestStarted)) >= count;
    });
}

std::vector<int> RecordingListener::Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

std::vector<std::string> RecordingListener::StatusLines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return statusLines_;
}

std::vector<std::pair<double, double>> RecordingListener::Progress() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return progress_;
}

}  // namespace test
}  // namespace KavriWirna
