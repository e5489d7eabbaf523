#include "listing/CalendarDays.h"

namespace KavriWirna {

long long DaysFromCivil(long long year, long long month, long long day) {
    // Counted in years that start in March, so that a leap day is the last day of its year.
    long long m;  // months since March
    if (month >= 3) {
        m = month - 3;
    } else {
        m = month + 9;
        year -= 1;
    }
    long long d = (306 * m + 10 * day - 5) / 10;
    if (d == 365) {
        year -= 3;
        d = 1460;
    } else {
        d += 365 * (year % 4);
    }
    const long long q = year / 4;
    d += 1461 * (q % 25);
    long long c = q / 25;
    if (d == 36524) {
        c -= 3;
        d = 146096;
    } else {
        d += 36524 * (c % 4);
    }
    return d + 146097 * (c / 4 - 5) + 11017;
}

int DaysInMonth(long long year, long long month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace KavriWirna
