// Local time with English names, whatever the locale, and the local offset from UTC.
// All functions are thread-safe (localtime_r; the time zone is read once per process).
#pragma once

#include <ctime>
#include <string>

namespace zb::platform {

// "Sunday" ... "Saturday" for 0 to 6 (tm_wday), "Sun" ... "Sat" abbreviated; "" outside the range.
const char* DayName(int wday);
const char* DayAbbrev(int wday);
// "January" ... "December" for 0 to 11 (tm_mon), "Jan" ... "Dec" abbreviated; "" outside the range.
const char* MonthName(int mon);
const char* MonthAbbrev(int mon);

// The broken-down local time of t. Returns false (and a zeroed *out) when it cannot be converted.
bool LocalTime(std::time_t t, std::tm* out);

// Seconds east of UTC at t, daylight saving included (tm_gmtoff).
long UtcOffsetSeconds(std::time_t t);
// Seconds east of UTC of the zone's standard time (daylight saving left out) around t; the
// offset at t when the zone has no standard time in the half-years around t.
long StandardUtcOffsetSeconds(std::time_t t);

// strftime of fmt with %a, %A, %b and %B always in English; the other conversions as strftime
// gives them. An empty text when the result would exceed 4,095 characters.
std::string FormatTime(const char* fmt, const std::tm& tm);

}  // namespace zb::platform
