/*
 * Converts between calendar time, broken-down time and the packed word, leaving all zone work to
 * the C library. Packing goes from time_t through localtime_r and PackTm to MakePackedTime; the
 * way back unpacks the fields and has mktime find the instant. Day, hour, minute, second and week
 * differences and the part lookup take that way back, while month and year differences use the
 * fields alone.
 */
#include "server/events/log/packed_time.h"

#include <cctype>

#include "platform/string_printf.h"

namespace zb {

PackedTime MakePackedTime(const PackedTimeFields& f) {
  // The remainder of a negative number is negative, so 32 is added before the second one: 1999
  // arrives as -1, is stored as 31 and reads back as 2031.
  const uint32_t year = static_cast<uint32_t>(((f.year % 32) + 32) % 32);
  // The month lies below the hour and day, so comparing two words as numbers does not order them
  // in time.
  return (static_cast<uint32_t>(f.second) & 0x3Fu) | (static_cast<uint32_t>(f.minute) & 0x3Fu) << 6 |
         (static_cast<uint32_t>(f.month) & 0x0Fu) << 12 | (static_cast<uint32_t>(f.hour) & 0x3Fu) << 16 |
         (static_cast<uint32_t>(f.day) & 0x1Fu) << 22 | year << 27;
}

PackedTimeFields UnpackTime(PackedTime t) {
  PackedTimeFields f;
  f.second = static_cast<int>(t & 0x3Fu);
  f.minute = static_cast<int>((t >> 6) & 0x3Fu);
  f.month = static_cast<int>((t >> 12) & 0x0Fu);
  f.hour = static_cast<int>((t >> 16) & 0x3Fu);
  f.day = static_cast<int>((t >> 22) & 0x1Fu);
  f.year = static_cast<int>((t >> 27) & 0x1Fu);
  return f;
}

std::string FormatPackedTimestamp(PackedTime t) {
  const PackedTimeFields f = UnpackTime(t);
  return platform::StringPrintf("%04d-%02d-%02d %02d:%02d:%02d", 2000 + f.year, f.month, f.day, f.hour, f.minute,
                                f.second);
}

PackedTime PackTm(const std::tm& tm) {
  PackedTimeFields f;
  f.year = tm.tm_year + 1900 - 2000;
  f.month = tm.tm_mon + 1;
  f.day = tm.tm_mday;
  f.hour = tm.tm_hour;
  f.minute = tm.tm_min;
  f.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // a leap second stays in its minute
  return MakePackedTime(f);
}

PackedTime PackLocalTime(std::time_t t) {
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return PackTm(tm);
}

PackedTime* GetPackedLocalTime(PackedTime* out) {
  if (out != nullptr) *out = PackLocalTime(std::time(nullptr));
  return out;
}

std::time_t PackedTimeToTime(const PackedTime* t) {
  if (t == nullptr) return static_cast<std::time_t>(-1);
  const PackedTimeFields f = UnpackTime(*t);
  std::tm tm{};
  tm.tm_year = f.year + 100;
  tm.tm_mon = f.month - 1;
  tm.tm_mday = f.day;
  tm.tm_hour = f.hour;
  tm.tm_min = f.minute;
  tm.tm_sec = f.second;
  // Let the zone's rules for that date decide on daylight saving: the current date's flag would
  // put winter times an hour off in summer and the other way round.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

long DiffPackedTime(char unit, const PackedTime* a, const PackedTime* b) {
  if (a == nullptr || b == nullptr) return 0;
  const char u = static_cast<char>(std::tolower(static_cast<unsigned char>(unit)));
  if (u == 'm' || u == 'y') {
    const PackedTimeFields fa = UnpackTime(*a);
    const PackedTimeFields fb = UnpackTime(*b);
    if (u == 'y') return fa.year - fb.year;
    // Days are ignored: 1 February minus 31 January of the same year gives 1.
    return (fa.year * 12L + fa.month) - (fb.year * 12L + fb.month);
  }
  long divisor = 0;
  switch (u) {
    case 'd': divisor = 86400; break;
    case 'h': divisor = 3600; break;
    case 'i': divisor = 60; break;
    case 's': divisor = 1; break;
    case 'w': divisor = 604800; break;
    default: return 0;
  }
  // Elapsed seconds count, not dates: 01:00 minus 23:00 of the evening before is normally 7200 s,
  // so 'd' gives 0 and 'h' gives 2.
  const long long diff = static_cast<long long>(PackedTimeToTime(a)) - static_cast<long long>(PackedTimeToTime(b));
  return static_cast<long>(diff / divisor);  // C++ division truncates toward zero
}

int GetPackedTimePart(char unit, PackedTime t) {
  // The word holds no weekday, so it is derived through mktime, which also normalises impossible
  // dates: 31 April gives day 1 and month 4 (May).
  const std::time_t calendar = PackedTimeToTime(&t);
  std::tm tm{};
  if (calendar == static_cast<std::time_t>(-1) || localtime_r(&calendar, &tm) == nullptr) return 0;
  switch (std::tolower(static_cast<unsigned char>(unit))) {
    case 'd': return tm.tm_mday;
    case 'h': return tm.tm_hour;
    case 'i': return tm.tm_min;
    case 'm': return tm.tm_mon;
    case 's': return tm.tm_sec;
    case 'w': return tm.tm_wday;
    case 'y': return tm.tm_year;
    default: return 0;
  }
}

}  // namespace zb
