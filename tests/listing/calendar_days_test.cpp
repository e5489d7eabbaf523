/*
 * Pins the conversion of civil dates to days since 1970-01-01, negative before it, and the lengths
 * of months, by comparing both functions with fixed expected values.
 */
#include <gtest/gtest.h>

#include "listing/CalendarDays.h"

namespace KavriWirna {
namespace {

TEST(CalendarDaysTest, CountsDaysFromTheEpochForValidAndForgivingDates) {
    struct Case {
        long long year, month, day, days;
    };
    // 2100-03-01 is day 47541 because 2100 has no 29 February: 1 January is day 47482, and 31 + 28
    // days follow.
    const Case cases[] = {
        {1970, 1, 1, 0},         {1969, 12, 31, -1},     {1601, 1, 1, -134774},  {2000, 2, 29, 11016},
        {2000, 3, 1, 11017},     {2100, 3, 1, 47541},    {9999, 12, 31, 2932896},
        {2023, 1, 32, 19389},    // runs on into 1 February
        {2023, 5, 0, 19477},     // the last day of April
        {2023, 2, 29, 18321},    // 29 February of the leap year before: 2020-02-29
    };
    for (const Case& c : cases)
        EXPECT_EQ(DaysFromCivil(c.year, c.month, c.day), c.days) << c.year << '-' << c.month << '-' << c.day;
}

TEST(CalendarDaysTest, FebruaryHasALeapDayByTheGregorianRule) {
    EXPECT_EQ(DaysInMonth(2024, 2), 29);
    EXPECT_EQ(DaysInMonth(2023, 2), 28);
    // A century year is a leap year only when 400 divides it, so 1900 and 2000 differ.
    EXPECT_EQ(DaysInMonth(1900, 2), 28);
    EXPECT_EQ(DaysInMonth(2000, 2), 29);
    EXPECT_EQ(DaysInMonth(2023, 4), 30);
    EXPECT_EQ(DaysInMonth(2023, 12), 31);
}

}  // namespace
}  // namespace KavriWirna
