// A point in time: a signed 64-bit count of 100-nanosecond ticks since 1601-01-01 00:00:00 UTC.
// Plain value type; safe to copy between threads, not to share for writing.
#pragma once

#include <ctime>

#include "Export.h"

namespace Kavri {

class BRELLIX_API TimeStamp {
public:
    // Seconds between 1601-01-01 and 1970-01-01, and ticks per second.
    static constexpr long long kUnixEpochSeconds = 11644473600LL;
    static constexpr long long kTicksPerSecond = 10000000LL;

    TimeStamp(long long ticks = 0) : ticks_(ticks) {}  // NOLINT: implicit by design, 0 means "no time"

    // Builds a stamp from seconds since 1970-01-01 00:00 UTC.
    static TimeStamp FromTime_t(long long seconds) { return TimeStamp((seconds + kUnixEpochSeconds) * kTicksPerSecond); }

    long long ToInt64() const { return ticks_; }
    // Seconds since 1970-01-01 00:00 UTC, rounded toward minus infinity.
    long long ToTime_t() const;

    bool operator==(const TimeStamp& other) const { return ticks_ == other.ticks_; }
    bool operator!=(const TimeStamp& other) const { return ticks_ != other.ticks_; }

private:
    long long ticks_;
};

}  // namespace Kavri
