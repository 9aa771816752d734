/*
 * Turns task records into the texts of the task page and reads the page's texts back into record
 * fields. The two directions must stay in step: SplitTaskId undoes TaskId, so a change to the id's
 * layout has to be made in both. The date functions meet in PackedTime, which the formatters
 * unpack for display and ParseTaskDateTime unpacks, alters and packs again. DescribeTask builds
 * its sentence from the formatters and the task's flag bits.
 */
#include "server/pages/tasks/task_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/string_printf.h"
#include "server/core/access/password_hash.h"
#include "server/core/runtime/field_number.h"
#include "server/core/runtime/text_utils.h"

namespace zb {

namespace {

// Indexed from Sunday as 0, the numbering a weekly task keeps in its day field: 5 is Friday.
constexpr const char* kWeekdays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
// Four encoded blocks of 32 characters make 128; the id carries the first 120 and drops the last
// 8.
constexpr size_t kEncodedKeyChars = 120;

using zb::platform::StringPrintf;

// Reads a fixed-size field that may lack a terminating null: the text ends at the first null or at
// the field's end.
std::string Text(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// The field `name` of the form as a whole number from low to high; false when it is missing, or
// (with the refusal naming it and the range in *refusal, when given) when it is not such a number.
bool Field(const std::map<std::string, std::string>& params, const std::string& name, int low, int high,
           uint32_t* value, std::string* refusal) {
  // A missing field leaves *refusal untouched, so the caller can tell it from a malformed one and
  // give a general message instead.
  auto it = params.find(name);
  if (it == params.end()) return false;
  // Read as a signed number and converted afterwards; the lower bounds used in this file are never
  // negative, so the conversion keeps the value.
  int number = 0;
  std::string text;
  if (!ReadFieldNumber(name, it->second, low, high, &number, &text)) {
    if (refusal != nullptr) *refusal = text;
    return false;
  }
  *value = static_cast<uint32_t>(number);
  return true;
}

}  // namespace

const char* WeekdayName(uint32_t day) { return day < 7 ? kWeekdays[day] : ""; }

std::string FormatPackedDate(PackedTime t) {
  const PackedTimeFields f = UnpackTime(t);
  return StringPrintf("%d-%d-%d", 2000 + f.year, f.month, f.day);
}

// Each part is padded to two digits, so three o'clock reads 03:00:00, while the date beside it is
// not padded.
std::string FormatPackedTime(PackedTime t) {
  const PackedTimeFields f = UnpackTime(t);
  return StringPrintf("%02d:%02d:%02d", f.hour, f.minute, f.second);
}

std::string FormatPackedDateTime(PackedTime t) { return FormatPackedDate(t) + " " + FormatPackedTime(t); }

// The meaning of day depends on the schedule: a weekday index for a weekly task, a day of the
// month for a monthly one, and for a daily one the number of days between runs.
std::string DescribeTask(const TaskRecord& task) {
  const uint32_t flags = task.flags;
  const uint32_t day = task.day;
  const uint32_t interval = task.interval;
  const std::string target = Text(task.targetName, sizeof task.targetName);
  const std::string startDate = FormatPackedDate(task.start);
  const std::string startTime = FormatPackedTime(task.start);
  const bool kindBits = (flags & (TaskFlags::Verify | TaskFlags::Rebuild | TaskFlags::SurfaceCheck)) != 0;
  // The health sentence is used only when no verify, rebuild or surface-check bit is set; with one
  // of those the task is described by that bit below.
  if ((flags & TaskFlags::HealthCheck) != 0 && !kindBits) {
    std::string text;
    if (flags & TaskFlags::Daily) text = StringPrintf("Check all disks every day at %s", startTime.c_str());
    // Only intervals 1 and 2 have a wording for a weekly health task; another interval leaves the
    // text as it was.
    if ((flags & TaskFlags::Weekly) && interval == 1) {
      text = StringPrintf("Check all disks every week on %s at %s", WeekdayName(day), startTime.c_str());
    }
    if ((flags & TaskFlags::Weekly) && interval == 2) {
      text = StringPrintf("Check all disks every 2 weeks on %s at %s", WeekdayName(day), startTime.c_str());
    }
    if (flags & TaskFlags::Monthly) text = StringPrintf("Check all disks every month on %u at %s", day, startTime.c_str());
    return text;
  }
  // If several kind bits are set, the first in this order wins: verify, rebuild, check. The disk
  // flag below follows the same order, so verb and object agree.
  const char* action = (flags & TaskFlags::Verify)         ? "Verify"
                       : (flags & TaskFlags::Rebuild)      ? "Rebuild"
                       : (flags & TaskFlags::SurfaceCheck) ? "Check"
                                                           : "";
  const bool disk = (flags & TaskFlags::SurfaceCheck) != 0 && !(flags & (TaskFlags::Verify | TaskFlags::Rebuild));
  const char* what = disk ? "bad sector of" : "array";
  // A one-time task returns here, so day, interval and end play no part in its sentence.
  if (flags & TaskFlags::Once) {
    return StringPrintf("%s %s \"%s\" on %s at %s.", action, what, target.c_str(), startDate.c_str(), startTime.c_str());
  }
  std::string schedule;
  // Here day is the step: 1 gives "every day", 3 gives "every 3 days".
  if (flags & TaskFlags::Daily) {
    schedule = day == 1 ? StringPrintf("every day at %s", startTime.c_str())
                        : StringPrintf("every %u days at %s", day, startTime.c_str());
  } else if (flags & TaskFlags::Weekly) {
    schedule = interval == 1 ? StringPrintf("every week on %s at %s", WeekdayName(day), startTime.c_str())
                             : StringPrintf("every %u weeks on %s at %s", interval, WeekdayName(day), startTime.c_str());
  } else {
    // Taken when neither Daily nor Weekly is set; the Monthly bit itself is not tested.
    schedule = interval == 1 ? StringPrintf("every month on %u at %s", day, startTime.c_str())
                             : StringPrintf("every %u months on %u at %s", interval, day, startTime.c_str());
  }
  // kNoEndDate marks an open schedule, which ends in "from 2026-1-2." without a "to" part.
  if (task.end != kNoEndDate) {
    return StringPrintf("%s %s \"%s\" %s from %s to %s.", action, what, target.c_str(), schedule.c_str(), startDate.c_str(),
                  FormatPackedDate(task.end).c_str());
  }
  return StringPrintf("%s %s \"%s\" %s from %s.", action, what, target.c_str(), schedule.c_str(), startDate.c_str());
}

std::string TaskId(const TaskRecord& task, bool interfaceV1) {
  std::string key;
  if (!interfaceV1) {
    key = Text(reinterpret_cast<const char*>(task.key), sizeof task.key);
  } else {
    // Zero padding to 64 bytes lets the encoder work on four whole blocks of 16; the key must not
    // be larger than this buffer.
    unsigned char bytes[64] = {};
    std::memcpy(bytes, task.key, sizeof task.key);
    char text[128];
    // Every 16 bytes become 32 characters: block 2 reads from byte 32 and writes from character
    // 64.
    for (int block = 0; block < 4; ++block) EncodeHashText(bytes + 16 * block, text + 32 * block);
    key.assign(text, kEncodedKeyChars);
  }
  const PackedTime created = task.created;
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", created);
  return key + "," + hex;
}

bool SplitTaskId(const std::string& id, bool interfaceV1, TaskRecord* out) {
  const size_t comma = id.rfind(',');
  if (comma == std::string::npos) return false;
  const std::string key = id.substr(0, comma);
  // Cleared first, so that a key text shorter than the field is followed by zeros, not by what the
  // record held before.
  std::memset(out->key, 0, sizeof out->key);
  if (!interfaceV1) {
    // A key text longer than the field is cut to fit.
    std::memcpy(out->key, key.data(), std::min(key.size(), sizeof out->key));
  } else {
    char text[128] = {};
    // Takes at most the 120 characters TaskId writes; the rest of the buffer stays zero when the
    // blocks are decoded.
    std::memcpy(text, key.data(), std::min(key.size(), kEncodedKeyChars));
    unsigned char bytes[64];
    for (int block = 0; block < 4; ++block) DecodeHashText(text + 32 * block, bytes + 16 * block);
    std::memcpy(out->key, bytes, sizeof out->key);
  }
  out->created = static_cast<PackedTime>(HexToInt(id.substr(comma + 1)));
  return true;
}

bool ParseTaskDateTime(const std::map<std::string, std::string>& params, bool date, bool time,
                       const std::string& prefix, PackedTime* t, std::string* refusal) {
  // Starting from the current value keeps the half that is not asked for: with date alone, the
  // time of day in *t survives.
  PackedTimeFields f = UnpackTime(*t);
  if (date) {
    uint32_t year = 0, month = 0, day = 0;
    // Parts are checked in order and the first bad one ends the reading, so *refusal names one
    // field at most.
    if (!Field(params, prefix + "year", 2000, 2031, &year, refusal) ||
        !Field(params, prefix + "month", 1, 12, &month, refusal) || !Field(params, prefix + "day", 1, 31, &day, refusal)) {
      return false;
    }
    // 2000 to 2031 is stored as 0 to 31, so 2026 becomes 26.
    f.year = static_cast<int>(year - 2000);
    f.month = static_cast<int>(month);
    f.day = static_cast<int>(day);
  }
  // The date read above is still only in f; a bad time returns before *t is written, so no
  // half-changed value gets out.
  if (time) {
    uint32_t hour = 0, minute = 0, second = 0;
    if (!Field(params, prefix + "hour", 0, 23, &hour, refusal) ||
        !Field(params, prefix + "minute", 0, 59, &minute, refusal) ||
        !Field(params, prefix + "second", 0, 59, &second, refusal)) {
      return false;
    }
    f.hour = static_cast<int>(hour);
    f.minute = static_cast<int>(minute);
    f.second = static_cast<int>(second);
  }
  *t = MakePackedTime(f);
  return true;
}

}  // namespace zb
