/*
 * Turns packed local dates into day numbers, from which the day, week and weekday results are
 * derived; months are counted directly from the date's fields.
 */
#include "server/events/tasks/calendar_days.h"

namespace zb {

namespace {

// Days since 1970-01-01 of a civil date (any year, months 1-12).
long DaysFromCivil(long y, unsigned m, unsigned d) {
  // Years start in March here, so a leap day comes last: January 2000 counts as month 10 of 1999.
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe) - 719468;
}

}  // namespace

long PackedDayNumber(PackedTime t) {
  const PackedTimeFields f = UnpackTime(t);
  // A month outside 1 to 12 counts as January.
  const unsigned month = f.month >= 1 && f.month <= 12 ? static_cast<unsigned>(f.month) : 1u;
  return DaysFromCivil(2000 + f.year, month, static_cast<unsigned>(f.day)) - DaysFromCivil(2000, 1, 1);
}

long CalendarDaysBetween(PackedTime a, PackedTime b) { return PackedDayNumber(b) - PackedDayNumber(a); }

long CalendarWeeksBetween(PackedTime a, PackedTime b) { return CalendarDaysBetween(a, b) / 7; }

int PackedWeekday(PackedTime t) {
  // 2000-01-01 was a Saturday (6).
  const long n = (PackedDayNumber(t) + 6) % 7;
  return static_cast<int>(n < 0 ? n + 7 : n);
}

long CalendarWeekNumber(PackedTime t) {
  // Day 1 (2000-01-02) is a Sunday: weeks begin at days 1, 8, 15, ...
  const long n = PackedDayNumber(t) + 6;
  // Division truncates toward zero, so negatives are shifted to round down: n = -1 gives -7 / 7 =
  // -1, not week 0.
  return n >= 0 ? n / 7 : (n - 6) / 7;
}

long CalendarMonthNumber(PackedTime t) {
  const PackedTimeFields f = UnpackTime(t);
  return (2000L + f.year) * 12 + f.month;
}

}  // namespace zb
