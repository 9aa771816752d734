// Task descriptions, task ids and the date and time fields of the task form.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "server/pages/tasks/task_text.h"

namespace zb {

namespace {

// The record is zeroed first, so the bytes this helper does not set stay 0, and a target name cut
// at one byte less than the field still ends in a null.
TaskRecord Task(uint32_t flags, const char* target, PackedTime start, PackedTime end, uint32_t day,
                uint32_t interval) {
  TaskRecord t;
  std::memset(&t, 0, sizeof t);
  t.flags = flags;
  std::strncpy(t.targetName, target, sizeof t.targetName - 1);
  t.start = start;
  t.end = end;
  t.day = day;
  t.interval = interval;
  return t;
}

// Takes the full year and stores it as an offset from 2000, so 2024 goes in as 24.
PackedTime At(int year, int month, int day, int hour, int minute, int second) {
  return MakePackedTime({year - 2000, month, day, hour, minute, second});
}

TEST(TaskText, Descriptions) {
  const PackedTime may3 = At(2024, 5, 3, 2, 30, 0);
  const PackedTime jan8 = At(2024, 1, 8, 23, 0, 0);
  const PackedTime dec31 = At(2024, 12, 31, 0, 0, 0);
  const PackedTime three = MakePackedTime({0, 0, 0, 3, 0, 0});
  // The day argument changes meaning with the schedule flag. With 0x200 it is the number of days
  // between runs, where 0 and 1 both read "every day"; with 0x400 it is a weekday counted from
  // Sunday as 0, so 5 is Friday; with 0x800 it is the day of the month. The last argument counts
  // weeks or months, and 0 or 1 drops the number.
  const struct {
    TaskRecord task;
    // Weekday 9 has no name, which leaves two spaces after "on". A disk check with no schedule
    // flag gives an empty text.
    const char* text;
  } cases[] = {
      {Task(0x4 | 0x10 | 0x200, "R1", may3, kNoEndDate, 1, 0),
       "Check bad sector of \"R1\" every day at 02:30:00 from 2024-5-3."},
      {Task(0x4 | 0x1 | 0x400, "Data", jan8, dec31, 1, 2),
       "Verify array \"Data\" every 2 weeks on Monday at 23:00:00 from 2024-1-8 to 2024-12-31."},
      {Task(0x4 | 0x102, "Data", may3, kNoEndDate, 0, 0), "Rebuild array \"Data\" on 2024-5-3 at 02:30:00."},
      {Task(0x4 | 0x1 | 0x200, "Data", may3, kNoEndDate, 3, 0), "Verify array \"Data\" every 3 days at 02:30:00 from 2024-5-3."},
      {Task(0x4 | 0x1 | 0x400, "Data", may3, kNoEndDate, 9, 1), "Verify array \"Data\" every week on  at 02:30:00 from 2024-5-3."},
      {Task(0x4 | 0x1 | 0x800, "Data", may3, kNoEndDate, 15, 2),
       "Verify array \"Data\" every 2 months on 15 at 02:30:00 from 2024-5-3."},
      {Task(0x4 | 0x8000 | 0x800, "", three, kNoEndDate, 15, 0), "Check all disks every month on 15 at 03:00:00"},
      {Task(0x4 | 0x8000 | 0x400, "", three, kNoEndDate, 5, 2), "Check all disks every 2 weeks on Friday at 03:00:00"},
      {Task(0x4 | 0x8000 | 0x400, "", three, kNoEndDate, 0, 1), "Check all disks every week on Sunday at 03:00:00"},
      {Task(0x4 | 0x8000 | 0x200, "", three, kNoEndDate, 0, 0), "Check all disks every day at 03:00:00"},
      {Task(0x4 | 0x8000, "", three, kNoEndDate, 0, 0), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DescribeTask(c.task), c.text);
  EXPECT_EQ(FormatPackedDateTime(At(2024, 3, 15, 10, 20, 30)), "2024-3-15 10:20:30");
}

TEST(TaskText, IdsRoundTripAndSplitAtTheLastComma) {
  TaskRecord t;
  std::memset(&t, 0, sizeof t);
  // The copy below leaves out the terminator; the zeroed record supplies it along with the rest of
  // the field.
  const char key[] = "ST100,Z9 model,x";  // keys may hold commas
  std::memcpy(t.key, key, sizeof key - 1);
  t.created = At(2024, 3, 15, 10, 20, 30);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(At(2024, 3, 15, 10, 20, 30)));
  for (bool interfaceV1 : {true, false}) {
    const std::string id = TaskId(t, interfaceV1);
    if (!interfaceV1) {
      EXPECT_EQ(id, std::string(key) + "," + hex);
    } else {
      // The V1 id gives the key a fixed width of 120 characters, though this key has only 16, and
      // then adds the comma and the hexadecimal creation time.
      EXPECT_EQ(id.size(), 120 + 1 + std::strlen(hex));
    }
    TaskRecord back;
    // Filled with 0xAB so that the comparison over the whole key field also proves that the split
    // clears the bytes behind the key.
    std::memset(&back, 0xAB, sizeof back);
    ASSERT_TRUE(SplitTaskId(id, interfaceV1, &back));
    EXPECT_EQ(std::memcmp(back.key, t.key, sizeof t.key), 0) << interfaceV1;
    // The unary plus passes a copy of the value, so EXPECT_EQ binds no reference to the record's
    // own field.
    EXPECT_EQ(+back.created, +t.created);
  }
  TaskRecord untouched;
  std::memset(&untouched, 0x11, sizeof untouched);
  EXPECT_FALSE(SplitTaskId("no comma here", false, &untouched));
  EXPECT_EQ(+untouched.created, 0x11111111u);
  ASSERT_TRUE(SplitTaskId("5,zz", false, &untouched));
  EXPECT_EQ(+untouched.created, 0u);  // not hexadecimal reads as 0
}

TEST(TaskText, FormDatesAndTimes) {
  using Params = std::map<std::string, std::string>;
  const Params full = {{"start_year", "2031"}, {"start_month", "12"}, {"start_day", "31"},
                       {"start_hour", "23"},   {"start_minute", "59"}, {"start_second", "59"}};
  // Each field is checked against its own range and not against the calendar: month 4 is accepted
  // together with day 31. Signs, spaces, letters and numbers too large for the field are refused,
  // as are empty and missing values.
  const struct {
    const char* name;
    const char* value;  // null: removed
    bool ok;
  } cases[] = {
      {"start_year", "2031", true}, {"start_year", "2032", false}, {"start_year", "1999", false},
      {"start_month", "13", false}, {"start_day", "0", false},     {"start_day", nullptr, false},
      {"start_day", "", false},     {"start_hour", "24", false},   {"start_minute", "60", false},
      {"start_second", "", false},   {"start_month", "4", true},    {"start_year", "20x1", false},
      {"start_second", nullptr, false}, {"start_hour", " 1", false}, {"start_minute", "-1", false},
      {"start_day", "99999999999", false},
  };
  for (const auto& c : cases) {
    Params p = full;
    if (c.value == nullptr) {
      p.erase(c.name);
    } else {
      p[c.name] = c.value;
    }
    // A recognisable value, so that a refused form can be shown to leave the output unwritten.
    PackedTime t = 0x12345678;
    EXPECT_EQ(ParseTaskDateTime(p, true, true, "start_", &t), c.ok) << c.name << "=" << (c.value ? c.value : "<none>");
    if (!c.ok) {
      EXPECT_EQ(t, 0x12345678u);
    }
  }
  // The time alone leaves the date bits as they were (zero for a disk-health task).
  PackedTime t = 0;
  // The form still holds a date, but the false flag keeps it from being read. The time is merged
  // into the value passed in, so t must be set before the call.
  ASSERT_TRUE(ParseTaskDateTime(full, false, true, "start_", &t));
  const PackedTimeFields f = UnpackTime(t);
  EXPECT_EQ(f.year, 0);
  EXPECT_EQ(f.month, 0);
  EXPECT_EQ(f.day, 0);
  EXPECT_EQ(f.hour, 23);
  EXPECT_EQ(f.second, 59);
}

}  // namespace

}  // namespace zb
