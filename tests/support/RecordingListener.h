// A channel listener for tests: records every event and every status line, and lets a test wait for a
// request's final event. Thread-safe; events arrive on the channel's worker thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "WirnaFTP/NetChannel.h"

namespace KavriWirna {
namespace test {

class RecordingListener : public NetChannelListener {
public:
    void OnChannelEvent(NetChannel* channel, int event) override;

    // Waits until `count` requests have ended (RequestSucceeded or RequestFailed); false on timeout.
    bool WaitForFinalEvents(size_t count = 1, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Waits until `count` requests have started.
    bool WaitForStarts(size_t count = 1, std::chrono::milliseconds timeout = std::chrono::seconds(30));

    std::vector<int> Events() const;
    // Every status line published, in order.
    std::vector<std::string> StatusLines() const;
    // Every (done, total) pair published with ProgressChanged.
    std::vector<std::pair<double, double>> Progress() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> events_;
    std::vector<std::string> statusLines_;
    std::vector<std::pair<double, double>> progress_;
};

}  // namespace test
}  // namespace KavriWirna
