// PackedTime: a local date and time in one unsigned 32-bit word, as the event records, the task
// store and the scheduler carry it.
//
//   bits  0-5   second        0-59
//   bits  6-11  minute        0-59
//   bits 12-15  month         1-12
//   bits 16-21  hour          0-23
//   bits 22-26  day of month  1-31
//   bits 27-31  year - 2000   0-31 (the year is kept modulo 32)
//
// The word carries no time zone and no daylight-saving flag: it is read as local time of the zone
// in force (TZ; call tzset after changing it). All functions are pure or use localtime_r/mktime
// only, so any thread may call them.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace zb {

using PackedTime = uint32_t;

// The fields of a PackedTime (year as stored: years since 2000, modulo 32).
struct PackedTimeFields {
  int year;    // 0-31
  int month;   // 1-12
  int day;     // 1-31
  int hour;    // 0-23
  int minute;  // 0-59
  int second;  // 0-59
};

// Packs fields; each value is cut to the width of its field (the year modulo 32).
PackedTime MakePackedTime(const PackedTimeFields& fields);
// The fields of a word.
PackedTimeFields UnpackTime(PackedTime t);
// "YYYY-MM-DD HH:MM:SS" of a word: the year in full (2000 + field), each part with leading zeros.
std::string FormatPackedTimestamp(PackedTime t);

// The broken-down local time `tm` packed (tm_year + 1900 - 2000 modulo 32, tm_mon + 1, ...).
PackedTime PackTm(const std::tm& tm);
// The local time of calendar time `t` packed; 0 when it cannot be converted.
PackedTime PackLocalTime(std::time_t t);

// Packs the current local time into *out and returns out (null stays null).
PackedTime* GetPackedLocalTime(PackedTime* out);

// The calendar time (seconds since 1970) of the local time in *t (year 2000 + field). Whether
// daylight saving applies is decided by the zone's rules for that date, not by the current date.
// A time that the zone skips (spring forward) is normalised by mktime; one it repeats (fall back)
// gives one of its two instants. (std::time_t)-1 for a null pointer or an unconvertible time.
std::time_t PackedTimeToTime(const PackedTime* t);

// a minus b in whole units, unit letters in either case: 'd' days, 'h' hours, 'i' minutes,
// 's' seconds, 'w' weeks (from the calendar times, truncated toward zero); 'm' months and 'y'
// years from the fields. Any other letter, or a null pointer, gives 0.
long DiffPackedTime(char unit, const PackedTime* a, const PackedTime* b);

// One field of the local time of t, unit letters in either case: 'd' day of month, 'h' hour,
// 'i' minute, 'm' month 0-11, 's' second, 'w' weekday 0-6 (Sunday 0), 'y' years since 1900.
// Any other letter, or a time that cannot be converted, gives 0.
int GetPackedTimePart(char unit, PackedTime t);

}  // namespace zb
