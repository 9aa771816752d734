// English day and month names and the local offset from UTC.
#include "platform/local_time.h"

#include <cstring>
#include <mutex>

namespace zb::platform {
namespace {

constexpr const char* kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char* kDaysShort[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
constexpr const char* kMonthsShort[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// localtime_r need not read the zone settings itself, so tzset must run first; call_once makes
// threads that arrive together wait until it has finished.
void ReadZoneOnce() {
  static std::once_flag once;
  std::call_once(once, [] { tzset(); });
}

}  // namespace

const char* DayName(int wday) { return wday >= 0 && wday < 7 ? kDays[wday] : ""; }
const char* DayAbbrev(int wday) { return wday >= 0 && wday < 7 ? kDaysShort[wday] : ""; }
const char* MonthName(int mon) { return mon >= 0 && mon < 12 ? kMonths[mon] : ""; }
const char* MonthAbbrev(int mon) { return mon >= 0 && mon < 12 ? kMonthsShort[mon] : ""; }

bool LocalTime(std::time_t t, std::tm* out) {
  ReadZoneOnce();
  std::tm tm{};
  bool ok = localtime_r(&t, &tm) != nullptr;
  *out = ok ? tm : std::tm{};
  return ok;
}

long UtcOffsetSeconds(std::time_t t) {
  std::tm tm{};
  return LocalTime(t, &tm) ? tm.tm_gmtoff : 0;
}

long StandardUtcOffsetSeconds(std::time_t t) {
  constexpr std::time_t kHalfYear = 183L * 24 * 3600;
  // In a zone one hour east of UTC with summer time, a mid-July t has tm_isdst 1; the probe 183
  // days earlier falls in January with tm_isdst 0, and 3600 is returned.
  for (std::time_t probe : {t, t - kHalfYear, t + kHalfYear}) {
    std::tm tm{};
    if (LocalTime(probe, &tm) && tm.tm_isdst == 0) return tm.tm_gmtoff;
  }
  // Reached when no probe found standard time; the result is 0 if t itself cannot be converted.
  return UtcOffsetSeconds(t);
}

std::string FormatTime(const char* fmt, const std::tm& tm) {
  if (fmt == nullptr) return std::string();
  std::string f;
  for (const char* p = fmt; *p != '\0'; ++p) {
    if (*p != '%') {
      f += *p;
      continue;
    }
    if (p[1] == '\0') {  // a lone '%' at the end stands for itself
      f += "%%";
      break;
    }
    char c = *++p;
    switch (c) {
      case 'a': f += DayAbbrev(tm.tm_wday); break;
      case 'A': f += DayName(tm.tm_wday); break;
      case 'b':
      case 'h': f += MonthAbbrev(tm.tm_mon); break;
      case 'B': f += MonthName(tm.tm_mon); break;
      default:
        // Both characters are copied, so "%%a" passes "%%" on and the a stays plain text instead
        // of becoming a day name.
        f += '%';
        f += c;
    }
  }
  if (f.empty()) return std::string();
  // A marker keeps an output that is legitimately empty apart from a failed conversion.
  f += '.';
  char buf[4096];
  size_t n = strftime(buf, sizeof buf, f.c_str(), &tm);
  if (n == 0) return std::string();
  // n counts the marker, which is cut off here: a "%p" that is empty in the locale gives "." with
  // n 1 and returns "".
  return std::string(buf, n - 1);
}

}  // namespace zb::platform
