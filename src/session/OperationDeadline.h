// The time limit ("OpTOut") of the outermost running operation: started when it starts and shared by
// every step nested in it, so that probes spend the operation's time instead of starting their own.
#pragma once

#include <chrono>

namespace KavriWirna {

class OperationDeadline {
public:
    static constexpr long kNoLimit = -1;

    // Starts a limit of `seconds` from now; 0 (or less) means none.
    void Start(int seconds) {
        limited_ = seconds > 0;
        if (limited_) end_ = Clock::now() + std::chrono::seconds(seconds);
    }
    // Milliseconds left, rounded up, so that a libcurl limit of this many from a later start ends no
    // sooner than this deadline (and is never 0, which libcurl reads as no limit); 0 once the time has
    // run out; kNoLimit without a limit.
    long RemainingMillis() const {
        if (!limited_) return kNoLimit;
        const Clock::duration left = end_ - Clock::now();
        if (left <= Clock::duration::zero()) return 0;
        return static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }

private:
    using Clock = std::chrono::steady_clock;
    bool limited_ = false;
    Clock::time_point end_;
};

}  // namespace KavriWirna
