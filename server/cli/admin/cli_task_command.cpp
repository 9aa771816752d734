/*
 * Turns the words of a task command line into reads and updates of the task store. CliTask picks
 * the branch: with no further word the tasks are listed, rebuild and verify fill a zeroed record
 * word by word and add it, and delete, enable and disable fetch a stored record by its listed
 * number and hand it back with an operation code. Words are checked before UpdateTask is called,
 * so a refused line leaves the store as it was. Dates and times go through ParseThree for their
 * shape, then through a range test, and are packed last. No state is kept here between calls.
 */
#include "server/cli/admin/cli_task_command.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "server/cli/core/cli_device_table.h"
#include "server/cli/core/cli_words.h"
#include "server/core/runtime/field_number.h"
#include "server/core/runtime/text_utils.h"
#include "server/events/log/packed_time.h"
#include "server/events/tasks/calendar_days.h"
#include "server/events/tasks/task_store.h"
#include "server/model/task_record.h"

namespace zb {

namespace {

// A word shorter than the prefix fails at its terminating zero, so nothing is read past its end.
bool Begins(const char* word, const char* prefix) { return std::strncmp(word, prefix, std::strlen(prefix)) == 0; }

// True when the word is the task word `key` itself or `key=...`: "nameless=X" or "timeout=1" are
// not "name" or "time".
bool IsKey(const char* word, const char* key) {
  const std::size_t n = std::strlen(key);
  // word[n] is read only after the first n characters agreed, so the index never passes the word's
  // terminating zero.
  return std::strncmp(word, key, n) == 0 && (word[n] == 0 || word[n] == '=');
}
bool Is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// Writes the error line and returns the result in one step, so a caller can refuse with a single
// return. The default is -1; when an update fails, the store's own code is passed instead.
int32_t Fail(CliContext* c, const char* text, int32_t result = -1) {
  c->output->Error(text);
  return result;
}
int32_t FailBlank(CliContext* c, const char* text) {
  c->output->ErrorBlank(text);
  return -1;
}

// One to three numbers joined by `separator`, each read strictly (no blank, sign or other letter);
// the parts not written are 0 ("7" as a time is 7:00:00).
bool ParseThree(const char* text, char separator, int out[3]) {
  // Cleared first so that a false return leaves zeros. The parts gather in a local array and are
  // copied out only when the whole text has been accepted.
  out[0] = out[1] = out[2] = 0;
  // Must come before the std::string below, which may not be built from a null pointer.
  if (text == nullptr) return false;
  const std::string whole(text);
  int parts[3] = {};
  size_t from = 0;
  for (int i = 0; i < 3; ++i) {
    const size_t at = whole.find(separator, from);
    // "3/4/2012" gives "3", "4" and "2012"; for the last part find returns npos and the rest of
    // the text is taken.
    const std::string part = whole.substr(from, at == std::string::npos ? std::string::npos : at - from);
    int64_t n = 0;
    // The bound of 9999 keeps the value inside an int for the cast. Whether it makes sense as a
    // month or an hour is left to the range tests.
    if (!ReadFieldNumber(part, 0, 9999, &n)) return false;
    parts[i] = static_cast<int>(n);
    if (at == std::string::npos) {
      for (int k = 0; k < 3; ++k) out[k] = parts[k];
      return true;
    }
    // A separator at the end of the text leaves an empty part for the next pass, so "7:" is
    // refused and not read as 7.
    from = at + 1;
  }
  return false;  // a fourth part
}

// The bits are tested from the longest period down, so a record with several of them shows the
// first match: Monthly and Daily together give 'M'. A record with none shows '-'.
char FrequencyLetter(uint32_t flags) {
  if (flags & TaskFlags::Monthly) return 'M';
  if (flags & TaskFlags::Weekly) return 'W';
  if (flags & TaskFlags::Daily) return 'D';
  if (flags & TaskFlags::Once) return 'O';
  return '-';
}

std::string FormatDate(PackedTime t) {
  const PackedTimeFields f = UnpackTime(t);
  char text[32];
  // The unpacked year counts from 2000, so 12 prints as 2012. AddTask takes the same 2000 off
  // before it packs a date.
  std::snprintf(text, sizeof text, "%02d/%02d/%04d", f.month, f.day, f.year + 2000);
  return text;
}

int32_t ListTasks(CliContext* c) {
  c->output->AppendF("%-5s%-10s%-15s%-15s%s-%s\t%s\n", "ID", "Name", "Start-Date", "End-Date", "S", "F", "Description");
  c->output->Rule();
  TaskRecord t;
  // The first failing read ends the list. The number shown is the index plus one, which ChangeTask
  // turns back into an index.
  for (int n = 0; ReadTask(0, &t, n) == 0; ++n) {
    char name[10] = {};
    // At most nine characters are taken, so a blank is left in the ten-wide column.
    std::snprintf(name, sizeof name, "%.*s", 9, t.name);
    const char frequency = FrequencyLetter(t.flags);
    // A one-time task shows N/A whatever its end field holds.
    const std::string end = (t.end == kNoEndDate || frequency == 'O') ? std::string("N/A") : FormatDate(t.end);
    // The buffers are zero-filled and one byte longer than the fields, so a field used to its last
    // byte still ends in a zero for the %s below.
    char target[kTaskTargetNameSize + 1] = {};
    std::memcpy(target, t.targetName, kTaskTargetNameSize);
    char creator[sizeof t.creatorData + 1] = {};
    std::memcpy(creator, t.creatorData, sizeof t.creatorData);
    // Stays a single blank for a record that is neither a rebuild nor a verify.
    std::string description = " ";
    char text[256];
    if (t.flags & TaskFlags::Rebuild) {
      std::snprintf(text, sizeof text, "Rebuild raid %s (created by %s)", target, creator);
      description = text;
    } else if (t.flags & TaskFlags::Verify) {
      std::snprintf(text, sizeof text, "Verify raid %s (created by %s)", target, creator);
      description = text;
    }
    // The temporary string from FormatDate lives until the end of this call, so its c_str() may be
    // passed directly.
    c->output->AppendF("%-5d%-10s%-15s%-15s%c-%c\t%s\n", n + 1, name, FormatDate(t.start).c_str(), end.c_str(),
                       (t.flags & TaskFlags::Enabled) ? 'E' : 'D', frequency, description.c_str());
  }
  return 0;
}

// The value of the interval word that must follow a monthly or weekly word; null when there is none.
const char* IntervalValue(const CliContext* c, int i) {
  // The index is tested against argc before the word is read. The prefix includes '=', so the
  // strchr below always finds one.
  if (i + 1 >= c->argc || !Begins(c->argv[i + 1], "interval=")) return nullptr;
  return std::strchr(c->argv[i + 1], '=') + 1;
}

// A whole number from `min` to `max` written after a word's '='.
bool ReadNumber(const char* text, uint32_t min, uint32_t max, uint32_t* out) {
  uint32_t n = 0;
  // The maximum goes to ParseCliNumber and the minimum is tested here. *out is written on success
  // only.
  if (!ParseCliNumber(text, max, &n) || n < min) return false;
  *out = n;
  return true;
}

// AddTask refuses a task that ends up with none of these bits.
constexpr uint32_t kFrequencies = TaskFlags::Once | TaskFlags::Daily | TaskFlags::Weekly | TaskFlags::Monthly;
constexpr const char* kIntervalRange = "Param (interval) must be a whole number, 1 or more!";

// The refusal of a task line with too few words: which of the words a task needs are missing.
int32_t FailMissingWords(CliContext* c) {
  if (c->argc < 3) return Fail(c, "Invaild param!");
  // Scans from word 3, past the subcommand and the array id. Only the beginning of a word counts
  // here, so "start=" is given even with a bad date after it.
  auto given = [c](std::initializer_list<const char*> keys) {
    for (int i = 3; i < c->argc; ++i) {
      for (const char* key : keys) {
        if (std::strncmp(c->argv[i], key, std::strlen(key)) == 0) return true;
      }
    }
    return false;
  };
  std::string missing;
  if (!given({"once", "daily=", "weekly=", "monthly="})) missing += " once, daily=, weekly= or monthly=;";
  if (!given({"start="})) missing += " start=mm/dd/yyyy;";
  if (!given({"time="})) missing += " time=hh:mm:ss;";
  if (!given({"end="})) missing += " end=mm/dd/yyyy;";
  if (!given({"name="})) missing += " name=;";
  // Cuts the last ';'. With "task verify 1 once start=01/02/2012" the list reads " time=hh:mm:ss;
  // end=mm/dd/yyyy; name=".
  if (!missing.empty()) missing.pop_back();
  c->output->AppendF("ERROR: Invaild param! A task needs more words; missing:%s\n", missing.c_str());
  return -1;
}

int32_t AddTask(CliContext* c) {
  // Seven words are the command, the subcommand, the array id and four task words.
  if (c->argc < 7) return FailMissingWords(c);
  TaskRecord task;
  // Fields that no word sets, such as the interval of a one-time task, reach the store as 0.
  std::memset(&task, 0, sizeof task);
  task.flags = (Is(c->argv[1], "rebuild") ? TaskFlags::Rebuild : TaskFlags::Verify) | TaskFlags::Enabled;
  const int32_t id = FindCliDeviceId(c->argv[2]);
  NvlDeviceInfoV4 info;
  // Both 0 and -1 count as no device. The info must also be readable, because the array's name is
  // copied from it below.
  if (id == 0 || id == -1 || !ReadCliDeviceInfo(static_cast<uint32_t>(id), &info)) {
    return FailBlank(c, "Invalid device id!");
  }
  task.deviceId = static_cast<uint32_t>(id);
  std::snprintf(task.targetName, sizeof task.targetName, "%.*s", 16, info.array.name);

  bool haveStart = false;
  bool haveEnd = false;
  bool haveTime = false;
  bool once = false;
  int start[3] = {0, 0, 0};
  int end[3] = {0, 0, 0};
  int time[3] = {0, 0, 0};
  int intervalWord = -1;  // the word a monthly or weekly word took as its interval
  // Every word must be one of the task's words: a word no test takes is refused, never ignored.
  for (int i = 3; i < c->argc; ++i) {
    const char* word = c->argv[i];
    const char* value = std::strchr(word, '=');
    // An interval= word taken by the word before it is already accounted for; without this it
    // would end in the refusal at the bottom of the loop.
    bool known = i == intervalWord;
    uint32_t number = 0;  // a value read for a field of the (packed) record
    if (IsKey(word, "name")) {
      if (value == nullptr) return FailBlank(c, "Invaild param(name)!");
      std::memset(task.name, 0, sizeof task.name);
      // A long name is cut to the field less one byte, and the memset above supplies the
      // terminating zero.
      std::memcpy(task.name, value + 1, std::min(std::strlen(value + 1), sizeof task.name - 1));
      known = true;
    }
    if (IsKey(word, "monthly")) {
      if (value == nullptr) return FailBlank(c, "Param (monthly) is need!");
      task.flags |= TaskFlags::Monthly;
      if (!ReadNumber(value + 1, 1, 31, &number)) return FailBlank(c, "Param (monthly) must be a day of the month from 1 to 31!");
      task.day = number;
      // The interval has to be the very next word. "monthly=15 interval=2" stores day 15 and
      // interval 2, and the second word's index is kept so that the next pass accepts it.
      const char* interval = IntervalValue(c, i);
      if (interval == nullptr) return Fail(c, "Param (interval) is need!");
      if (!ReadNumber(interval, 1, UINT32_MAX, &number)) return FailBlank(c, kIntervalRange);
      task.interval = number;
      intervalWord = i + 1;
      known = true;
    } else if (IsKey(word, "daily")) {
      if (value == nullptr) return FailBlank(c, "Param (daily) is need!");
      task.flags |= TaskFlags::Daily;
      if (!ReadNumber(value + 1, 1, UINT32_MAX, &number)) {
        return FailBlank(c, "Param (daily) must be a whole number of days, 1 or more!");
      }
      // For a daily task this field holds a number of days, not a calendar day: daily=3 stores 3
      // and leaves the interval untouched.
      task.day = number;
      known = true;
    } else if (IsKey(word, "weekly")) {
      if (value == nullptr) return FailBlank(c, "Param (weekly) is need!");
      task.flags |= TaskFlags::Weekly;
      // 0 is a real value here, so the minimum is 0 and not 1 as for monthly and daily.
      if (!ReadNumber(value + 1, 0, 6, &number)) {
        return FailBlank(c, "Param (weekly) must be a weekday from 0 (Sunday) to 6 (Saturday)!");
      }
      task.day = number;
      const char* interval = IntervalValue(c, i);
      if (interval == nullptr) return Fail(c, "param (interval) is need!");
      if (!ReadNumber(interval, 1, UINT32_MAX, &number)) return FailBlank(c, kIntervalRange);
      task.interval = number;
      intervalWord = i + 1;
      // Compared whole, so "once=1" is not taken and ends as an unknown word.
      known = true;
    } else if (std::strcmp(word, "once") == 0) {
      task.flags |= TaskFlags::Once;
      once = true;
      known = true;
    }
    if (IsKey(word, "start")) {
      if (value == nullptr) return FailBlank(c, "Param (start) is need!");
      // "3/4" passes the parser with the year 0 and then fails the range test, so a date needs all
      // three parts.
      if (!ParseCliDate(value + 1, start) || !IsCliDateInRange(start[0], start[1], start[2])) {
        return FailBlank(c, "Param (start) is not a date from 01/01/2000 to 12/31/2031 (mm/dd/yyyy)!");
      }
      haveStart = true;
      known = true;
    }
    if (IsKey(word, "end")) {
      if (value == nullptr) return FailBlank(c, "Param (end) is need!");
      if (!ParseCliDate(value + 1, end) || !IsCliDateInRange(end[0], end[1], end[2])) {
        return FailBlank(c, "Param (end) is not a date from 01/01/2000 to 12/31/2031 (mm/dd/yyyy)!");
      }
      haveEnd = true;
      known = true;
    }
    if (IsKey(word, "time")) {
      if (value == nullptr) return FailBlank(c, "Param (time) is need!");
      // Unlike a date, a short form passes both tests: "7" gives 7, 0 and 0.
      if (!ParseCliTime(value + 1, time) || !IsCliTimeInRange(time[0], time[1], time[2])) {
        return FailBlank(c, "Param (time) is not a time of day (hh:mm:ss)!");
      }
      haveTime = true;
      known = true;
    }
    // An interval= word in another place belongs to no frequency, so it gets its own message
    // before the general one.
    if (!known && IsKey(word, "interval")) return FailBlank(c, "Param (interval) must follow monthly= or weekly=!");
    if (!known) return CliUnknownWord(c, "word", word, "task");
  }
  // Tested after the loop because the words may come in any order.
  if ((task.flags & kFrequencies) == 0) return FailBlank(c, "Param (once, daily, weekly or monthly) is need!");
  if (!haveTime) return FailBlank(c, "Param (time) is need!");

  PackedTimeFields s{};
  if (haveStart) {
    s.month = start[0];
    s.day = start[1];
    s.year = start[2] - 2000;
  } else {
    // Without start= the task begins on the current local day, at the time given.
    PackedTime now = 0;
    GetPackedLocalTime(&now);
    const PackedTimeFields today = UnpackTime(now);
    s.month = today.month;
    s.day = today.day;
    s.year = today.year;
  }
  s.hour = time[0];
  s.minute = time[1];
  s.second = time[2];
  task.start = MakePackedTime(s);
  // An end date given with once is still checked by the loop, but kNoEndDate is stored in its
  // place.
  if (haveEnd && !once) {
    PackedTimeFields e{};
    e.month = end[0];
    e.day = end[1];
    e.year = end[2] - 2000;
    task.end = MakePackedTime(e);
  } else {
    task.end = kNoEndDate;
  }
  // A task that could never run is refused rather than listed as enabled.
  const PackedTime now = TaskClockNow();
  const PackedTime startTime = task.start;  // an aligned copy of the packed field
  // Only a one-time task is refused for a start in the past; a repeating one may have begun
  // earlier.
  if (once && PackedTimeToTime(&startTime) < PackedTimeToTime(&now)) {
    return FailBlank(c, "Param (once) starts in the past: the task would never run!");
  }
  if (task.end != kNoEndDate) {
    // Only a negative count refuses the line; a count of 0 passes.
    if (CalendarDaysBetween(now, task.end) < 0) return FailBlank(c, "Param (end) lies in the past!");
    if (CalendarDaysBetween(task.start, task.end) < 0) return FailBlank(c, "Param (end) lies before the start!");
  }
  const int result = UpdateTask(0, &task, kTaskAdd);
  if (result != 0) return Fail(c, "Add task Error!", result);
  return 0;
}

// Delete (op 2), enable or disable (op 3 with the enabled bit set or cleared) the task numbered by
// word 2.
int32_t ChangeTask(CliContext* c, int op, bool enable, const char* failure) {
  // "1x" or " 1" names no task: it never reads as task 1.
  int number = 0;
  std::string refusal;
  // The minimum of 1 keeps number - 1 below from going negative.
  if (!ReadFieldNumber("task number", c->argv[2], 1, INT32_MAX, &number, &refusal)) {
    return FailBlank(c, refusal.c_str());
  }
  TaskRecord task;
  // The whole record is read first, so a modify hands back the stored fields with only the enabled
  // bit changed, and a delete hands them back untouched.
  if (ReadTask(0, &task, number - 1) != 0) return FailBlank(c, "The task does not exist!");
  if (op == kTaskModify) {
    if (enable) {
      task.flags |= TaskFlags::Enabled;
    } else {
      task.flags &= ~TaskFlags::Enabled;
    }
  }
  const int result = UpdateTask(0, &task, op);
  if (result != 0) return Fail(c, failure, result);
  return 0;
}

}  // namespace

bool ParseCliDate(const char* text, int out[3]) { return ParseThree(text, '/', out); }
bool ParseCliTime(const char* text, int out[3]) { return ParseThree(text, ':', out); }

bool IsCliDateInRange(int month, int day, int year) {
  // The month is checked here before it indexes kDays.
  if (year < 2000 || year > 2031 || month < 1 || month > 12 || day < 1) return false;
  // February has 29 days in this table and the last line takes the 29th back outside leap years:
  // 02/29/2012 passes, 02/29/2011 does not.
  static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (day > kDays[month - 1]) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return !(month == 2 && day == 29 && !leap);
}

bool IsCliTimeInRange(int hour, int minute, int second) {
  return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

int32_t CliTask(CliContext* c) {
  if (c->argc == 1) return ListTasks(c);
  const char* word = c->argv[1];
  const bool add = Is(word, "rebuild") || Is(word, "verify");
  const bool change = Is(word, "delete") || Is(word, "enable") || Is(word, "disable");
  // An unknown subcommand is answered before the word count is looked at, so "task foo" names foo
  // and does not complain of missing words.
  if (!add && !change) return CliUnknownWord(c, "subcommand", word, "task");
  // ChangeTask reads argv[2] without testing argc, so this check has to come before it is called.
  if (c->argc < 3) return Fail(c, "Invaild param!");
  if (CliRefuseRepeatedWords(c, 2) != 0) return -1;
  if (add) return AddTask(c);
  if (Is(word, "delete")) return ChangeTask(c, kTaskDelete, false, "Delete task Error!");
  if (Is(word, "enable")) return ChangeTask(c, kTaskModify, true, "Enable task error!");
  return ChangeTask(c, kTaskModify, false, "Disable task error!");
}

}  // namespace zb
