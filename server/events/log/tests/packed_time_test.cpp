// Packed local times: the bit layout, round trips through calendar time in several zones and across
// daylight-saving changes, differences and parts.
#include "server/events/log/packed_time.h"

#include <gtest/gtest.h>

#include <ctime>
#include <ostream>

#include "server/events/log/tests/event_test_support.h"
#include "tests/support/calendar_time.h"

namespace zb {

namespace {

using events_test::ScopedTimeZone;

// The calendar time of a UTC date and time.
std::time_t Utc(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm = zb::test::CalendarTime(year, month, day, hour, minute, second);
  return timegm(&tm);
}

PackedTime Packed(int year, int month, int day, int hour, int minute, int second) {
  return MakePackedTime({year - 2000, month, day, hour, minute, second});
}

TEST(PackedTimeLayout, FieldsSitInTheirBits) {
  const PackedTime t = Packed(2026, 3, 29, 2, 30, 15);
  EXPECT_EQ(t, 0xD742378Fu);
  const PackedTimeFields f = UnpackTime(t);
  EXPECT_EQ(f.year, 26);
  EXPECT_EQ(f.month, 3);
  EXPECT_EQ(f.day, 29);
  EXPECT_EQ(f.hour, 2);
  EXPECT_EQ(f.minute, 30);
  EXPECT_EQ(f.second, 15);

  // Each field alone, at its extreme, lands in its own bits only.
  EXPECT_EQ(MakePackedTime({0, 0, 0, 0, 0, 59}), 59u);
  EXPECT_EQ(MakePackedTime({0, 0, 0, 0, 59, 0}), 59u << 6);
  EXPECT_EQ(MakePackedTime({0, 12, 0, 0, 0, 0}), 12u << 12);
  EXPECT_EQ(MakePackedTime({0, 0, 0, 23, 0, 0}), 23u << 16);
  EXPECT_EQ(MakePackedTime({0, 0, 31, 0, 0, 0}), 31u << 22);
  EXPECT_EQ(MakePackedTime({31, 0, 0, 0, 0, 0}), 31u << 27);
}

TEST(PackedTimeLayout, YearIsKeptModulo32) {
  ScopedTimeZone zone("UTC");
  EXPECT_EQ(UnpackTime(PackLocalTime(Utc(2031, 12, 31, 23, 59, 59))).year, 31);
  EXPECT_EQ(UnpackTime(PackLocalTime(Utc(2032, 1, 1, 0, 0, 0))).year, 0);
  EXPECT_EQ(UnpackTime(PackLocalTime(Utc(1999, 12, 31, 0, 0, 0))).year, 31);
  EXPECT_EQ(UnpackTime(MakePackedTime({-1, 1, 1, 0, 0, 0})).year, 31);
}

TEST(PackedTimeText, TimestampHasTheYearInFullAndLeadingZeros) {
  EXPECT_EQ(FormatPackedTimestamp(Packed(2026, 3, 9, 2, 5, 7)), "2026-03-09 02:05:07");
  EXPECT_EQ(FormatPackedTimestamp(Packed(2031, 12, 31, 23, 59, 59)), "2031-12-31 23:59:59");
  EXPECT_EQ(FormatPackedTimestamp(0), "2000-00-00 00:00:00");
}

struct RoundTripCase {
  const char* zone;
  int year, month, day, hour, minute, second;  // local wall clock
  long utcOffset;                              // seconds east of UTC in force then
};

void PrintTo(const RoundTripCase& c, std::ostream* os) {
  *os << c.zone << ' ' << c.year << '-' << c.month << '-' << c.day << ' ' << c.hour << ':' << c.minute << ':'
      << c.second;
}

class PackedTimeRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Local time -> packed word -> calendar time gives the same instant, whatever the daylight-saving
// state of today's date is (a winter time in summer and a summer time in winter both come back).
TEST_P(PackedTimeRoundTrip, LocalTimeSurvivesPacking) {
  const RoundTripCase& c = GetParam();
  ScopedTimeZone zone(c.zone);
  const std::time_t instant = Utc(c.year, c.month, c.day, c.hour, c.minute, c.second) - c.utcOffset;

  const PackedTime packed = PackLocalTime(instant);
  const PackedTimeFields f = UnpackTime(packed);
  EXPECT_EQ(f.year, c.year - 2000);
  EXPECT_EQ(f.month, c.month);
  EXPECT_EQ(f.day, c.day);
  EXPECT_EQ(f.hour, c.hour);
  EXPECT_EQ(f.minute, c.minute);
  EXPECT_EQ(f.second, c.second);
  EXPECT_EQ(PackedTimeToTime(&packed), instant);
}

INSTANTIATE_TEST_SUITE_P(
    Zones, PackedTimeRoundTrip,
    ::testing::Values(
        RoundTripCase{"UTC", 2026, 1, 15, 12, 0, 0, 0},
        RoundTripCase{"UTC", 2000, 2, 29, 23, 59, 59, 0},
        RoundTripCase{"Europe/Berlin", 2026, 1, 15, 12, 0, 0, 3600},
        RoundTripCase{"Europe/Berlin", 2026, 7, 1, 12, 0, 0, 7200},
        // The March change: 02:00 CET becomes 03:00 CEST on 29 March 2026.
        RoundTripCase{"Europe/Berlin", 2026, 3, 29, 1, 59, 59, 3600},
        RoundTripCase{"Europe/Berlin", 2026, 3, 29, 3, 0, 0, 7200},
        RoundTripCase{"Europe/Berlin", 2026, 3, 28, 12, 0, 0, 3600},
        RoundTripCase{"Europe/Berlin", 2026, 3, 30, 12, 0, 0, 7200},
        // The October change: the hour after 03:00 CEST ends (01:00 UTC) is unambiguous again.
        RoundTripCase{"Europe/Berlin", 2026, 10, 25, 3, 30, 0, 3600},
        RoundTripCase{"Europe/Berlin", 2026, 10, 25, 1, 30, 0, 7200},
        RoundTripCase{"America/New_York", 2025, 11, 2, 0, 30, 0, -4 * 3600},
        RoundTripCase{"America/New_York", 2025, 11, 2, 3, 0, 0, -5 * 3600},
        RoundTripCase{"America/New_York", 2026, 3, 8, 3, 0, 0, -4 * 3600},
        RoundTripCase{"America/New_York", 2026, 1, 1, 0, 0, 0, -5 * 3600},
        RoundTripCase{"America/New_York", 2026, 7, 4, 18, 45, 30, -4 * 3600}));

TEST(PackedTimeDaylightSaving, SkippedHourIsNormalised) {
  ScopedTimeZone zone("Europe/Berlin");
  // 02:30 does not exist on 29 March 2026; mktime takes it as 02:30 CET or 02:30 CEST.
  const PackedTime t = Packed(2026, 3, 29, 2, 30, 0);
  const std::time_t calendar = PackedTimeToTime(&t);
  EXPECT_TRUE(calendar == Utc(2026, 3, 29, 1, 30, 0) || calendar == Utc(2026, 3, 29, 0, 30, 0)) << calendar;
}

TEST(PackedTimeDaylightSaving, RepeatedHourGivesOneOfItsInstants) {
  ScopedTimeZone zone("Europe/Berlin");
  // 02:30 happens twice on 25 October 2026 (CEST, then CET).
  const PackedTime t = Packed(2026, 10, 25, 2, 30, 0);
  const std::time_t calendar = PackedTimeToTime(&t);
  EXPECT_TRUE(calendar == Utc(2026, 10, 25, 0, 30, 0) || calendar == Utc(2026, 10, 25, 1, 30, 0)) << calendar;
  EXPECT_EQ(PackLocalTime(calendar), t);
}

TEST(PackedTimeNow, GetPackedLocalTimeFillsAndReturnsItsArgument) {
  ScopedTimeZone zone("America/New_York");
  const std::time_t before = std::time(nullptr);
  PackedTime now = 0;
  EXPECT_EQ(GetPackedLocalTime(&now), &now);
  const std::time_t after = std::time(nullptr);
  const std::time_t back = PackedTimeToTime(&now);
  EXPECT_GE(back, before - 1);  // the word drops nothing but sub-second parts
  EXPECT_LE(back, after);
  EXPECT_EQ(GetPackedLocalTime(nullptr), nullptr);
  EXPECT_EQ(PackedTimeToTime(nullptr), static_cast<std::time_t>(-1));
}

struct DiffCase {
  char unit;
  PackedTime a;
  PackedTime b;
  long expected;
};

TEST(PackedTimeDiff, UnitsInEitherCase) {
  ScopedTimeZone zone("Europe/Berlin");
  const PackedTime noon28 = Packed(2026, 3, 28, 12, 0, 0);
  const PackedTime noon29 = Packed(2026, 3, 29, 12, 0, 0);  // 23 hours later: the clocks skip one
  const PackedTime jan2026 = Packed(2026, 1, 1, 0, 0, 0);
  const PackedTime dec2025 = Packed(2025, 12, 31, 23, 59, 59);
  const PackedTime base = Packed(2026, 6, 1, 10, 0, 0);
  const DiffCase cases[] = {
      {'h', noon29, noon28, 23},
      {'H', noon29, noon28, 23},
      {'d', noon29, noon28, 0},  // 23 hours are no whole day
      {'s', noon29, noon28, 23 * 3600},
      {'i', noon29, noon28, 23 * 60},
      {'m', jan2026, dec2025, 1},
      {'M', dec2025, jan2026, -1},
      {'y', jan2026, dec2025, 1},
      {'s', jan2026, dec2025, 1},
      {'d', jan2026, dec2025, 0},
      {'w', Packed(2026, 6, 15, 10, 0, 0), base, 2},
      {'W', Packed(2026, 6, 14, 10, 0, 0), base, 1},
      {'d', Packed(2026, 6, 3, 9, 0, 0), base, 1},
      // Truncation toward zero for negative differences.
      {'h', Packed(2026, 6, 1, 8, 30, 0), base, -1},
      {'d', Packed(2026, 5, 30, 11, 0, 0), base, -1},
      {'x', noon29, noon28, 0},
      {'\0', noon29, noon28, 0},
  };
  for (const DiffCase& c : cases) {
    EXPECT_EQ(DiffPackedTime(c.unit, &c.a, &c.b), c.expected) << "unit '" << c.unit << "'";
  }
  EXPECT_EQ(DiffPackedTime('s', nullptr, &base), 0);
  EXPECT_EQ(DiffPackedTime('s', &base, nullptr), 0);
}

TEST(PackedTimePart, FieldsOfTheLocalTime) {
  ScopedTimeZone zone("America/New_York");
  const PackedTime t = Packed(2026, 3, 29, 2, 30, 15);  // a Sunday
  const struct {
    char unit;
    int expected;
  } cases[] = {
      {'d', 29}, {'D', 29}, {'h', 2}, {'i', 30}, {'I', 30}, {'m', 2}, {'s', 15},
      {'w', 0},  {'W', 0},  {'y', 126}, {'Y', 126}, {'q', 0}, {'\0', 0},
  };
  for (const auto& c : cases) EXPECT_EQ(GetPackedTimePart(c.unit, t), c.expected) << "unit '" << c.unit << "'";
  EXPECT_EQ(GetPackedTimePart('w', Packed(2026, 1, 15, 0, 0, 0)), 4);  // a Thursday
}

TEST(PackedTimePart, SkippedHourReadsAsTheNormalisedTime) {
  ScopedTimeZone zone("Europe/Berlin");
  const PackedTime t = Packed(2026, 3, 29, 2, 30, 0);
  const int hour = GetPackedTimePart('h', t);
  EXPECT_TRUE(hour == 1 || hour == 3) << hour;
  EXPECT_EQ(GetPackedTimePart('i', t), 30);
}

}  // namespace

}  // namespace zb
