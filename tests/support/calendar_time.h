// A broken-down calendar time from its six fields, for tests that make instants by date (the caller
// converts it: timegm for UTC, mktime for local time).
#pragma once

#include <ctime>

namespace zb::test {

// Year as written (2026), month 1 to 12; every other field zero.
inline std::tm CalendarTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return tm;
}

}  // namespace zb::test
