// English names and the local offset from UTC, in time zones set per child process.
#include "platform/local_time.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>

#include "platform/tests/test_dirs_support.h"

namespace zb::platform {
namespace {

TEST(LocalTimeTest, EnglishNames) {
  EXPECT_STREQ(DayName(0), "Sunday");
  EXPECT_STREQ(DayName(6), "Saturday");
  EXPECT_STREQ(DayAbbrev(3), "Wed");
  EXPECT_STREQ(MonthName(0), "January");
  EXPECT_STREQ(MonthName(11), "December");
  EXPECT_STREQ(MonthAbbrev(8), "Sep");
  for (int bad : {-1, 7, 100}) {
    EXPECT_STREQ(DayName(bad), "");
    EXPECT_STREQ(DayAbbrev(bad), "");
  }
  for (int bad : {-1, 12}) {
    EXPECT_STREQ(MonthName(bad), "");
    EXPECT_STREQ(MonthAbbrev(bad), "");
  }
}

TEST(LocalTimeTest, FormatTimeUsesEnglishNames) {
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 1;
  tm.tm_mday = 29;
  tm.tm_wday = 4;
  tm.tm_hour = 7;
  tm.tm_min = 5;
  tm.tm_sec = 9;
  // Also under another locale when the machine has one.
  for (const char* locale : {"C", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
    if (setlocale(LC_TIME, locale) == nullptr) continue;
    SCOPED_TRACE(locale);
    EXPECT_EQ(FormatTime("%a, %d %b %Y %H:%M:%S", tm), "Thu, 29 Feb 2024 07:05:09");
    EXPECT_EQ(FormatTime("%A %B %h %%a%", tm), "Thursday February Feb %a%");
    EXPECT_EQ(FormatTime("", tm), "");
    EXPECT_EQ(FormatTime(nullptr, tm), "");
  }
  setlocale(LC_TIME, "C");
}

TEST(LocalTimeTest, OffsetsFollowTheTimeZone) {
  struct Case {
    const char* tz;
    std::time_t t;  // 2024-01-15 12:00 UTC or 2024-07-15 12:00 UTC
    long offset, standard;
    int hour;
  } cases[] = {
      {"UTC0", 1705320000, 0, 0, 12},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1705320000, 3600, 3600, 13},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1721044800, 7200, 3600, 14},
      {"EST5EDT,M3.2.0,M11.1.0", 1721044800, -14400, -18000, 8},
      {"IST-5:30", 1721044800, 19800, 19800, 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + std::to_string(c.t));
    // The zone is read once per process: each case in a child of its own.
    EXPECT_EQ(test::RunInChild([&] {
                setenv("TZ", c.tz, 1);
                std::tm tm{};
                if (!LocalTime(c.t, &tm) || tm.tm_hour != c.hour) return 1;
                if (UtcOffsetSeconds(c.t) != c.offset) return 2;
                if (StandardUtcOffsetSeconds(c.t) != c.standard) return 3;
                return 0;
              }),
              0);
  }
}

}  // namespace
}  // namespace zb::platform
