// "task": rebuild and verify tasks added with their frequencies and dates, listed, enabled,
// disabled and deleted by number; refused lines leave the list as it was; dates and times whose
// fields are out of range are refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "server/cli/admin/cli_task_command.h"
#include "server/cli/tests/cli_sim_fixture.h"
#include "server/core/access/user_record.h"
#include "server/core/runtime/data_paths.h"
#include "server/events/tasks/task_store.h"

namespace zb {

namespace {

using cli_test::CliSimTest;
using cli_test::Reply;
using cli_test::Value;
using model_test::ArraySpec;

// The store's clock: January 2011, one second further at every call (so no two adds share a
// created time, and tasks of 2012 have not expired).
uint32_t g_tick = 0;
// The fields are year since 2000, month, day, hour, minute and second, so call 75 gives 00:01:15
// on 1 January 2011. The counter is not reset between tests, so the time runs on from one to the
// next. After 3600 calls minute and second start again at zero and times would repeat; the date
// and the hour never move.
PackedTime StepClock() {
  ++g_tick;
  return MakePackedTime({11, 1, 1, 0, static_cast<int>(g_tick / 60 % 60), static_cast<int>(g_tick % 60)});
}

// The rule ends its own line, so the first task row follows directly. Searches below for a newline
// and a task number depend on that for row 1.
const std::string kHead = "ID   Name      Start-Date     End-Date       S-F\tDescription\n" + std::string(kCliRule);

// Runs task lines against two arrays, "Data" as 1 and "Fast" as 2, and checks the stored records
// as well as the printed list. The store is a file that outlives a single command, so every test
// begins by removing it, and numbering starts again. Commands count tasks from 1, while Task and
// ReadTask count from 0: "task disable 2" concerns Task(1).
class TaskTest : public CliSimTest {
 protected:
  void SetUp() override {
    CliSimTest::SetUp();
    // The checks for dates in the past use this fixed clock. With the real one, the starts and
    // ends in 2012 to 2014 would be refused as past.
    SetTaskClock(StepClock);
    LoadDisks(4, {ArraySpec{"RAID 1", "Data", "[0,1]", 0, ""}, ArraySpec{"RAID 1", "Fast", "[2,3]", 0, ""}});
    ::unlink(TaskFilePath().c_str());
  }
  void TearDown() override {
    // The clock is a setting of the whole process, so StepClock has to be taken out again or it
    // would stay in force for tests that run afterwards.
    SetTaskClock(nullptr);
    CliSimTest::TearDown();
  }
  // Takes the index from 0. A failed read is reported with EXPECT, because the ASSERT macros can't
  // be used in a function that returns a value. The record is zeroed first so that the caller
  // still gets defined contents.
  static TaskRecord Task(int n) {
    TaskRecord t;
    std::memset(&t, 0, sizeof t);
    EXPECT_EQ(ReadTask(0, &t, n), 0);
    return t;
  }
  // Counts by reading from index 0 until the first failure, which works because the tasks stand
  // without gaps: after a deletion the later ones move up.
  static int TaskCount() {
    TaskRecord t;
    int n = 0;
    while (ReadTask(0, &t, n) == 0) ++n;
    return n;
  }
};

TEST_F(TaskTest, WeeklyVerifyTaskAddedAndListed) {
  const Reply reply = Run("task verify 1 weekly=1 interval=2 start=01/15/2012 time=02:30:00");
  ASSERT_EQ(reply.result, 0) << reply.text;
  EXPECT_EQ(reply.text, "");
  const TaskRecord t = Task(0);
  // A new task is enabled without being asked for.
  EXPECT_EQ(Value(t.flags), TaskFlags::Verify | TaskFlags::Enabled | TaskFlags::Weekly);
  // For a weekly task, day holds the weekday counted from 0 for Sunday, so 1 is Monday. The start
  // below remains 01/15/2012 as typed, which is a Sunday; it is not moved to the chosen weekday.
  EXPECT_EQ(Value(t.day), 1u);
  EXPECT_EQ(Value(t.interval), 2u);
  EXPECT_EQ(Value(t.start), MakePackedTime({12, 1, 15, 2, 30, 0}));
  // No end word was given, so the record carries the marker for "no end", which the list prints as
  // N/A.
  EXPECT_EQ(Value(t.end), kNoEndDate);
  EXPECT_STREQ(t.targetName, "Data");
  EXPECT_EQ(Value(t.deviceId), Id("1"));
  // One byte more than the 64 copied, and all zero at first, so the text is terminated even if the
  // stored name fills its field. The creator is taken from the record because the test does not
  // set it.
  char creator[65] = {};
  std::memcpy(creator, t.creatorData, 64);
  char row[200];
  // The row of the list in full: number, name (empty here), start, end, then E for enabled and W
  // for weekly, and the description after a tab. The number is 1 for the record read as Task(0).
  std::snprintf(row, sizeof row, "%-5d%-10s%-15s%-15s%c-%c\t%s\n", 1, "", "01/15/2012", "N/A", 'E', 'W',
                (std::string("Verify raid Data (created by ") + creator + ")").c_str());
  EXPECT_EQ(Run("task").text, kHead + row);
}

TEST_F(TaskTest, FrequenciesDatesAndNames) {
  // The end date is accepted but has no effect on a task that runs once, as the stored end shows
  // below. The next line gives the same words with "end" ahead of "once", so dropping the end must
  // not depend on having seen "once" already.
  ASSERT_EQ(Run("task rebuild 1 once start=02/01/2012 end=03/01/2012 time=00:00:00").result, 0);
  ASSERT_EQ(Run("task rebuild 2 end=03/01/2012 start=02/01/2012 time=00:00:00 once").result, 0);
  ASSERT_EQ(Run("task verify 2 name=NightlyCheck daily=3 start=05/06/2013 end=07/08/2014 time=23:59:59").result, 0);
  // 2012 is a leap year, so 29 February is a date. The time fields may have one digit: 1:2:3 is
  // stored as 01:02:03.
  ASSERT_EQ(Run("task verify 1 monthly=15 interval=3 start=02/29/2012 time=1:2:3").result, 0);
  TaskRecord once = Task(0);
  EXPECT_EQ(Value(once.flags), TaskFlags::Rebuild | TaskFlags::Enabled | TaskFlags::Once);
  EXPECT_EQ(Value(once.end), kNoEndDate);
  EXPECT_EQ(Value(once.start), MakePackedTime({12, 2, 1, 0, 0, 0}));
  EXPECT_EQ(Value(Task(1).end), kNoEndDate) << "once holds whatever the word order";
  const TaskRecord daily = Task(2);
  EXPECT_EQ(Value(daily.flags), TaskFlags::Verify | TaskFlags::Enabled | TaskFlags::Daily);
  // The same field has another meaning for each frequency: the number of days for daily, the day
  // of the month for monthly.
  EXPECT_EQ(Value(daily.day), 3u);
  EXPECT_STREQ(daily.name, "NightlyCheck");
  EXPECT_STREQ(daily.targetName, "Fast");
  EXPECT_EQ(Value(daily.start), MakePackedTime({13, 5, 6, 23, 59, 59}));
  // The time word goes into the start only. The end is stored as midnight at the beginning of its
  // day.
  EXPECT_EQ(Value(daily.end), MakePackedTime({14, 7, 8, 0, 0, 0}));
  const TaskRecord monthly = Task(3);
  EXPECT_EQ(Value(monthly.flags), TaskFlags::Verify | TaskFlags::Enabled | TaskFlags::Monthly);
  EXPECT_EQ(Value(monthly.day), 15u);
  EXPECT_EQ(Value(monthly.interval), 3u);
  EXPECT_EQ(Value(monthly.start), MakePackedTime({12, 2, 29, 1, 2, 3}));

  const std::string list = Run("task").text;
  // The name column is 10 wide and shows at most 9 characters, so "NightlyCheck" is cut to
  // "NightlyCh" in the list, while the record above holds it whole.
  EXPECT_NE(list.find("\n3    NightlyCh 05/06/2013     07/08/2014     E-D\tVerify raid Fast (created by"), std::string::npos)
      << list;
  EXPECT_NE(list.find("\n1              02/01/2012     N/A            E-O\tRebuild raid Data"), std::string::npos) << list;
  EXPECT_NE(list.find("\n4              02/29/2012     N/A            E-M\t"), std::string::npos) << list;
}

TEST_F(TaskTest, WithoutAStartDateTheTaskStartsToday) {
  // The name is there to bring the line to four words after the array number. Lines with three are
  // refused for having too few, so without it this one would not get as far as choosing a start
  // date.
  ASSERT_EQ(Run("task verify 1 daily=1 name=a end=01/01/2031 time=04:05:06").result, 0);
  PackedTime now = 0;
  GetPackedLocalTime(&now);
  const PackedTimeFields today = UnpackTime(now);
  // Only the date is filled in from today. Hour, minute and second come from the time word, as
  // with a written start.
  const PackedTimeFields start = UnpackTime(Task(0).start);
  EXPECT_EQ(start.year, today.year);
  EXPECT_EQ(start.month, today.month);
  EXPECT_EQ(Value(start.day), today.day);
  EXPECT_EQ(start.hour, 4);
  EXPECT_EQ(start.minute, 5);
  EXPECT_EQ(start.second, 6);
}

TEST_F(TaskTest, RefusedLinesLeaveTheListAsItWas) {
  ASSERT_EQ(Run("task verify 1 weekly=1 interval=2 start=01/15/2012 time=02:30:00").result, 0);
  // The printed list is kept as the reference, so a refused line that added, removed or visibly
  // altered a task would show as a difference at the end.
  const std::string before = Run("task").text;
  // The date is checked for its range before start and end are compared: a start of 01/01/2032
  // with an end in 2013 gets this message and not the one about their order.
  const std::string range = "ERROR: Param (start) is not a date from 01/01/2000 to 12/31/2031 (mm/dd/yyyy)! \n";
  // The texts are compared to the letter, including "Param (interval)" for monthly and "param
  // (interval)" for weekly. In the date rows time=1 is valid, an hour alone, so the date is what
  // gets refused. "01/01" can be read, but its missing year counts as 0 and falls outside 2000 to
  // 2031; 02/29/2013 fails because 2013 is no leap year.
  struct {
    const char* line;
    std::string text;
  } cases[] = {
      {"task verify 1 weekly=1 interval=2 start=01/15/2012",
       "ERROR: Invaild param! A task needs more words; missing: time=hh:mm:ss; end=mm/dd/yyyy; name=\n"},
      {"task verify 9 weekly=1 interval=2 start=01/15/2012 time=1", "ERROR: Invalid device id! \n"},
      {"task verify 1 monthly=1 start=01/01/2013 end=02/01/2013 time=01:00:00", "ERROR: Param (interval) is need!\n"},
      {"task verify 1 weekly=1 start=01/01/2013 end=02/01/2013 time=01:00:00", "ERROR: param (interval) is need!\n"},
      {"task verify 1 monthly start=01/01/2013 end=02/01/2013 time=01:00:00", "ERROR: Param (monthly) is need! \n"},
      {"task verify 1 daily start=01/01/2013 end=02/01/2013 time=01:00:00", "ERROR: Param (daily) is need! \n"},
      {"task verify 1 weekly start=01/01/2013 end=02/01/2013 time=01:00:00", "ERROR: Param (weekly) is need! \n"},
      {"task verify 1 name daily=1 end=02/01/2013 time=01:00:00", "ERROR: Invaild param(name)! \n"},
      {"task verify 1 daily=1 start end=02/01/2013 time=01:00:00", "ERROR: Param (start) is need! \n"},
      {"task verify 1 daily=1 start=01/01/2013 end time=01:00:00", "ERROR: Param (end) is need! \n"},
      {"task verify 1 daily=1 start=01/01/2013 end=02/01/2013 time", "ERROR: Param (time) is need! \n"},
      {"task verify 1 daily=1 start=13/01/2013 end=02/01/2013 time=1", range},
      {"task verify 1 daily=1 start=02/30/2013 end=02/01/2013 time=1", range},
      {"task verify 1 daily=1 start=02/29/2013 end=02/01/2013 time=1", range},
      {"task verify 1 daily=1 start=01/00/2013 end=02/01/2013 time=1", range},
      {"task verify 1 daily=1 start=01/01/2032 end=02/01/2013 time=1", range},
      {"task verify 1 daily=1 start=01/01/1999 end=02/01/2013 time=1", range},
      {"task verify 1 daily=1 start=today end=02/01/2013 time=1", range},
      {"task verify 1 daily=1 start=01/01 end=02/01/2013 time=1", range},
      {"task verify 1 daily=1 start=01/01/2013 end=02/32/2013 time=1",
       "ERROR: Param (end) is not a date from 01/01/2000 to 12/31/2031 (mm/dd/yyyy)! \n"},
      {"task verify 1 daily=1 start=01/01/2013 end=02/01/2013 time=24:00:00",
       "ERROR: Param (time) is not a time of day (hh:mm:ss)! \n"},
      {"task verify 1 daily=1 start=01/01/2013 end=02/01/2013 time=12:60:00",
       "ERROR: Param (time) is not a time of day (hh:mm:ss)! \n"},
      {"task verify 1 daily=1 start=01/01/2013 end=02/01/2013 time=12:00:-1",
       "ERROR: Param (time) is not a time of day (hh:mm:ss)! \n"},
  };
  for (const auto& c : cases) {
    const Reply reply = Run(c.line);
    EXPECT_EQ(reply.result, -1) << c.line;
    EXPECT_EQ(reply.text, c.text) << c.line;
  }
  EXPECT_EQ(Run("task").text, before);
  // A refused line always says so: the console client counts an ERROR line as a failed command.
  const struct {
    const char* line;
    const char* text;
  } words[] = {
      {"task verify", "ERROR: Invaild param!\n"},
      // Too few words: the missing ones are named.
      {"task verify 1 name=X daily=1 time=02:00:00",
       "ERROR: Invaild param! A task needs more words; missing: start=mm/dd/yyyy; end=mm/dd/yyyy\n"},
      {"task delete", "ERROR: Invaild param!\n"},
      {"task foo", "ERROR: Unknown subcommand foo of task!\n"},
      {"task start 1", "ERROR: Unknown subcommand start of task!\n"},
      {"task Verify 1 a b c d", "ERROR: Unknown subcommand Verify of task!\n"},
  };
  for (const auto& w : words) {
    const Reply reply = Run(w.line);
    EXPECT_EQ(reply.result, -1) << w.line;
    EXPECT_EQ(reply.text, w.text) << w.line;
  }
  // Checked again because the second table ran after the first comparison.
  EXPECT_EQ(Run("task").text, before);
}

// Tasks that could never run, or lines with a word the command does not know, are refused with an
// ERROR line naming the word, and nothing is stored. (The store's clock stands in January 2011.)
TEST_F(TaskTest, TasksThatCouldNeverRunAreRefused) {
  // All three words are valid against the clock of January 2011, so in the rows that use this tail
  // the frequency, interval or extra word is the cause of the refusal.
  const std::string tail = " start=01/15/2012 end=01/15/2013 time=02:30:00";
  const std::string daily = "ERROR: Param (daily) must be a whole number of days, 1 or more! \n";
  const std::string weekly = "ERROR: Param (weekly) must be a weekday from 0 (Sunday) to 6 (Saturday)! \n";
  const std::string monthly = "ERROR: Param (monthly) must be a day of the month from 1 to 31! \n";
  const std::string interval = "ERROR: Param (interval) must be a whole number, 1 or more! \n";
  const std::string time = "ERROR: Param (time) is not a time of day (hh:mm:ss)! \n";
  const std::string start = "ERROR: Param (start) is not a date from 01/01/2000 to 12/31/2031 (mm/dd/yyyy)! \n";
  // 4294967296 is 2 to the power of 32, one more than 32 bits can hold; cut to 32 bits it would be
  // 0. The date rows lie right at the borders: an end one day before the start, and a single run
  // one second before the clock's year begins. "Daily=1" shows that task words, unlike those of
  // "set", are matched with their case.
  const struct {
    std::string line;
    std::string text;
  } cases[] = {
      {"task verify 1 daily=0" + tail, daily},
      {"task verify 1 daily=abc" + tail, daily},
      {"task verify 1 daily=-1" + tail, daily},
      {"task verify 1 daily=2x" + tail, daily},
      {"task verify 1 daily=4294967296" + tail, daily},
      {"task verify 1 daily=" + tail, daily},
      {"task verify 1 weekly=9 interval=1" + tail, weekly},
      {"task verify 1 weekly=7 interval=1" + tail, weekly},
      {"task verify 1 weekly=-1 interval=1" + tail, weekly},
      {"task verify 1 weekly=1 interval=0" + tail, interval},
      {"task verify 1 weekly=1 interval=" + tail, interval},
      {"task verify 1 monthly=1 interval=0" + tail, interval},
      {"task verify 1 monthly=1 interval=x" + tail, interval},
      {"task verify 1 monthly=0 interval=1" + tail, monthly},
      {"task verify 1 monthly=32 interval=1" + tail, monthly},
      {"task verify 1 daily=1 start=01/15/2012 end=12/31/2010 time=02:30:00", "ERROR: Param (end) lies in the past! \n"},
      {"task verify 1 daily=1 start=01/15/2012 end=01/14/2012 time=02:30:00",
       "ERROR: Param (end) lies before the start! \n"},
      {"task rebuild 1 name=late once start=12/31/2010 time=23:59:59",
       "ERROR: Param (once) starts in the past: the task would never run! \n"},
      {"task verify 1 daily=1 start=01/15/2012 end=01/15/2013 time=abc", time},
      {"task verify 1 daily=1 start=01/15/2012 end=01/15/2013 time=12:00:00x", time},
      {"task verify 1 daily=1 start=01/15/2012 end=01/15/2013 time=1:2:3:4", time},
      {"task verify 1 daily=1 start=01/15/2012 end=01/15/2013 time=12::00", time},
      {"task verify 1 daily=1 start=01/15/2012x end=01/15/2013 time=02:30:00", start},
      {"task verify 1 daily=1 extra=1" + tail, "ERROR: Unknown word extra=1 of task!\n"},
      {"task verify 1" + tail + " daily=1 Daily=1", "ERROR: Unknown word Daily=1 of task!\n"},
      {"task verify 1 daily=1 interval=2" + tail, "ERROR: Param (interval) must follow monthly= or weekly=! \n"},
      {"task verify 1 name=x" + tail, "ERROR: Param (once, daily, weekly or monthly) is need! \n"},
  };
  for (const auto& c : cases) {
    const Reply reply = Run(c.line.c_str());
    EXPECT_EQ(reply.result, -1) << c.line;
    EXPECT_EQ(reply.text, c.text) << c.line;
    // Counted after each line and not once at the end, so a line that stores a task despite its
    // error is named in the failure.
    EXPECT_EQ(TaskCount(), 0) << c.line;
  }
  // The edges of each range are taken.
  const struct {
    std::string line;
    uint32_t day, interval;
  } edges[] = {
      {"task verify 1 weekly=0 interval=1" + tail, 0, 1},
      {"task verify 1 weekly=6 interval=1" + tail, 6, 1},
      {"task verify 1 monthly=31 interval=12" + tail, 31, 12},
      {"task verify 1 monthly=1 interval=1" + tail, 1, 1},
      {"task verify 1 daily=1" + tail, 1, 0},
  };
  for (size_t n = 0; n < sizeof edges / sizeof edges[0]; ++n) {
    const Reply reply = Run(edges[n].line.c_str());
    // This has to stop the test: the records are read by the row number, so one task not added
    // would shift all later rows to the wrong record.
    ASSERT_EQ(reply.result, 0) << edges[n].line << reply.text;
    EXPECT_EQ(Value(Task(static_cast<int>(n)).day), edges[n].day) << edges[n].line;
    EXPECT_EQ(Value(Task(static_cast<int>(n)).interval), edges[n].interval) << edges[n].line;
  }
  // The start is the day after the clock's date, so this single run still lies ahead. Five tasks
  // came from the table above, which makes this one index 5.
  ASSERT_EQ(Run("task rebuild 2 name=soon once start=01/02/2011 time=7").result, 0);
  EXPECT_EQ(Value(Task(5).start), MakePackedTime({11, 1, 2, 7, 0, 0})) << "an hour alone is a time";
}

TEST_F(TaskTest, EnableDisableAndDeleteByNumber) {
  ASSERT_EQ(Run("task verify 1 weekly=1 interval=2 start=01/15/2012 time=02:30:00").result, 0);
  ASSERT_EQ(Run("task rebuild 2 weekly=3 interval=1 start=01/15/2012 time=03:00:00").result, 0);
  EXPECT_EQ(Run("task disable 2").result, 0);
  // Disabling clears the flag and keeps the record. The other task is checked as well, to show
  // that number 2 was not taken as index 2 or applied to both.
  EXPECT_EQ(Task(1).flags & TaskFlags::Enabled, 0u);
  EXPECT_EQ(Task(0).flags & TaskFlags::Enabled, TaskFlags::Enabled);
  // The disabled task stays in the list under its number, with D in place of E.
  EXPECT_NE(Run("task").text.find("\n2              01/15/2012     N/A            D-W\tRebuild raid Fast"), std::string::npos);
  EXPECT_EQ(Run("task enable 2").result, 0);
  EXPECT_EQ(Task(1).flags & TaskFlags::Enabled, TaskFlags::Enabled);
  // A well-formed number without a task gets a different answer from a word that is no valid
  // number, which is tested next.
  EXPECT_EQ(Run("task disable 3").text, "ERROR: The task does not exist! \n");
  // A number that is not wholly a number from 1 up names no task (it never reads as task 1).
  for (const char* word : {"0", "-1", "x", "1x", "99999999999"}) {
    const Reply reply = Run(std::string("task delete ") + word);
    EXPECT_EQ(reply.result, -1) << word;
    EXPECT_EQ(reply.text, std::string("ERROR: Invalid task number '") + word +
                              "': a whole number from 1 to 2147483647 is allowed. \n")
        << word;
  }
  // None of the refused deletions removed anything, so the deletion below starts from two tasks.
  EXPECT_EQ(TaskCount(), 2);
  EXPECT_EQ(Run("task delete 1").result, 0);
  EXPECT_EQ(TaskCount(), 1);
  // The second task has moved up to index 0 and is now number 1. Numbers are places in the list,
  // not lasting names, and have to be read again after a deletion.
  EXPECT_STREQ(Task(0).targetName, "Fast");
}

TEST_F(TaskTest, RightsAndDateParsing) {
  // The same line is accepted in the first test, so the rights are the only thing that can refuse
  // it here.
  EXPECT_EQ(Run("task verify 1 weekly=1 interval=2 start=01/15/2012 time=02:30:00", ArrayRights).text,
            "ERROR: Insufficient privilege!\n");
  EXPECT_EQ(TaskCount(), 0);
  // One to three whole numbers read (parts not written are 0); anything half read is refused.
  struct {
    const char* text;
    bool read;
    int a, b, c;
  } dates[] = {{"01/15/2012", true, 1, 15, 2012}, {"1/2", true, 1, 2, 0},       {"x1/2/3", false, 0, 0, 0},
               {"7", true, 7, 0, 0},             {"", false, 0, 0, 0},          {"1/2/3/4", false, 0, 0, 0},
               {" 1/2/2012", false, 0, 0, 0},     {"1x/2/2012", false, 0, 0, 0}, {"-1/2/2012", false, 0, 0, 0},
               {"1//2012", false, 0, 0, 0},       {"1/2/99999999999", false, 0, 0, 0}};
  for (const auto& d : dates) {
    // Filled with 9 so that untouched fields would be noticed. The parser must write all three: 0
    // for parts not given, as in "1/2", and 0 throughout when it refuses the text, even if the
    // first parts were readable.
    int out[3] = {9, 9, 9};
    // The parser judges the form and not the calendar: "1/2" is read with a year of 0. The
    // command's own range check then refuses such a date.
    EXPECT_EQ(ParseCliDate(d.text, out), d.read) << d.text;
    EXPECT_EQ(out[0], d.a) << d.text;
    EXPECT_EQ(out[1], d.b) << d.text;
    EXPECT_EQ(out[2], d.c) << d.text;
  }
  int time[3] = {};
  EXPECT_TRUE(ParseCliTime("12:34:56", time));
  // Joins the three fields into one number for a single comparison: 12 * 10000 + 34 * 100 + 56 is
  // 123456.
  EXPECT_EQ(time[0] * 10000 + time[1] * 100 + time[2], 123456);
  // A trailing colon, a fourth part, a letter after a digit, and a space before or after are all
  // refused. Spaces are not skipped.
  for (const char* bad : {"12:", "1:2:3:4", "12:30:1x", " 12:30:00", "12:30:00 "}) EXPECT_FALSE(ParseCliTime(bad, time)) << bad;
  // A command with a half-read time adds no task.
  EXPECT_EQ(Run("task verify 1 daily=1 start=01/15/2012 end=01/15/2013 time=12x").text,
            "ERROR: Param (time) is not a time of day (hh:mm:ss)! \n");
  EXPECT_EQ(TaskCount(), 0);
}

}  // namespace

}  // namespace zb

namespace zb {
namespace {

// A word is a task's word only when it is that word: "namex=", "timeout=" or "once-more" are not
// "name=", "time=" or "once", and are refused rather than read as them.
TEST_F(TaskTest, WordsThatOnlyBeginLikeATaskWordAreRefused) {
  // Every line has at least four words after the array number, so none is turned away for its
  // length and the odd word itself has to be noticed. In the first line all the needed words are
  // present and correct, so ignoring "nameless=X" would store a task.
  for (const char* line : {"task verify 1 daily=1 start=05/06/2013 end=07/08/2014 time=01:00:00 nameless=X",
                           "task verify 1 daily=1 start=05/06/2013 end=07/08/2014 timeout=01:00:00",
                           "task verify 1 once-more start=05/06/2013 time=01:00:00 name=a name=b",
                           "task verify 1 dailyish=1 start=05/06/2013 end=07/08/2014 time=01:00:00",
                           "task verify 1 daily=1 starting=05/06/2013 end=07/08/2014 time=01:00:00"}) {
    const Reply r = Run(line);
    EXPECT_EQ(r.result, -1) << line << ": " << r.text;
    // The file is removed after each line, so a task added by one line would not be counted
    // against the next.
    EXPECT_EQ(TaskCount(), 0) << line << " added a task";
    ::unlink(TaskFilePath().c_str());
  }
}

// A task line that names no time is not run at a time nobody gave.
TEST_F(TaskTest, ATaskWithoutATimeIsRefused) {
  // The name makes up the fourth word after the array number, so the line passes the check for too
  // few words, and the absent time has to be found separately.
  const Reply r = Run("task verify 1 daily=1 start=05/06/2013 end=07/08/2014 name=a");
  EXPECT_EQ(r.result, -1) << r.text;
  EXPECT_EQ(TaskCount(), 0);
}

}  // namespace
}  // namespace zb
