// The one calendar of the library: days since 1970-01-01 for a date in the proleptic Gregorian calendar,
// used by the listing parsers and the MDTM reader. Pure functions, any thread.
#pragma once

namespace KavriWirna {

// Days from 1970-01-01 to `year`-`month`-`day` (month 1-12). Forgiving, as listings need: a day past the
// end of its month runs on into the next month, day 0 is the last day of the month before, and 29 February
// of a common year is 29 February of the leap year before it. 64-bit throughout, for years 0 and later.
long long DaysFromCivil(long long year, long long month, long long day);

// The days of `month` (1-12) in `year`.
int DaysInMonth(long long year, long long month);

}  // namespace KavriWirna
