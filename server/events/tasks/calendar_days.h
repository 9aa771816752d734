// Calendar arithmetic on PackedTime local dates for the scheduler: days and weeks are counted
// between the dates themselves, so a daylight-saving change or the time of day never shifts them.
// Pure functions; any thread.
#pragma once

#include "server/events/log/packed_time.h"

namespace zb {

// The day number of the local date of t (days since 2000-01-01 of the proleptic calendar).
long PackedDayNumber(PackedTime t);
// The local dates of b minus a in days (negative when b's date lies before a's).
long CalendarDaysBetween(PackedTime a, PackedTime b);
// Whole weeks from a's date to b's date (days / 7, rounded toward zero).
long CalendarWeeksBetween(PackedTime a, PackedTime b);
// The weekday of t's date, 0 Sunday to 6 Saturday.
int PackedWeekday(PackedTime t);
// The number of the calendar week (Sunday to Saturday) of t's date; dates of one week share it.
long CalendarWeekNumber(PackedTime t);
// The number of the calendar month of t's date (year * 12 + month).
long CalendarMonthNumber(PackedTime t);

}  // namespace zb
