// A one-shot signal between threads: set once, then every wait returns. What tests wait on instead of
// sleeping; thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace KavriWirna {
namespace test {

class Latch {
public:
    void Set() {
        std::lock_guard<std::mutex> lock(mutex_);
        set_ = true;
        changed_.notify_all();
    }
    bool IsSet() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return set_;
    }
    void Wait() const {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return set_; });
    }
    // False when it is not set within `limit`.
    bool WaitFor(std::chrono::milliseconds limit) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return set_; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool set_ = false;
};

}  // namespace test
}  // namespace KavriWirna
