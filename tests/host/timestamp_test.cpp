// Tests of Kavri::TimeStamp: the 1601 epoch in 100-nanosecond ticks and the conversion to Unix seconds.
#include <gtest/gtest.h>

#include "WirnaFTP/Brellix/TimeStamp.h"

namespace {

using Kavri::TimeStamp;

TEST(TimeStampTest, ConvertsBetweenTicksAndUnixSecondsRoundingDown) {
    struct Case {
        long long ticks, seconds;
    } cases[] = {
        {116444736000000000LL, 0},
        {116444736000000000LL + 9999999, 0},
        {116444736000000000LL - 1, -1},
        {0, -11644473600LL},
        {-1, -11644473601LL},
        {-10000000, -11644473601LL},
        {-10000001, -11644473602LL},
    };
    for (const Case& c : cases) EXPECT_EQ(TimeStamp(c.ticks).ToTime_t(), c.seconds) << c.ticks;
}

TEST(TimeStampTest, FromTime_tRoundTrips) {
    for (long long seconds : {0LL, 1LL, -1LL, 1709208000LL, -11644473600LL}) {
        TimeStamp stamp = TimeStamp::FromTime_t(seconds);
        EXPECT_EQ(stamp.ToTime_t(), seconds);
        EXPECT_EQ(TimeStamp(stamp.ToInt64()), stamp);
    }
    EXPECT_EQ(TimeStamp::FromTime_t(0).ToInt64(), 116444736000000000LL);
}

}  // namespace
