#include "WirnaFTP/Brellix/TimeStamp.h"

namespace Kavri {

long long TimeStamp::ToTime_t() const {
    // Integer division truncates toward zero; stamps before 1601 need the floor.
    long long seconds = ticks_ / kTicksPerSecond;
    if (ticks_ % kTicksPerSecond < 0) --seconds;
    return seconds - kUnixEpochSeconds;
}

}  // namespace Kavri
