// The texts of the task page: dates and times of packed times, the one-line description of a task,
// the task id that names a task on the page and in a delete request, and the date and time fields
// of the task form. Pure functions over their arguments; any thread.
#pragma once

#include <map>
#include <string>

#include "server/events/log/packed_time.h"
#include "server/model/task_record.h"

namespace zb {

// "Sunday" ... "Saturday"; an index outside 0 to 6 gives "".
const char* WeekdayName(uint32_t day);

// "%d-%d-%d" (year in full), "%d:%d:%d", "%d-%d-%d %d:%d:%d"; no leading zeros.
std::string FormatPackedDate(PackedTime t);
std::string FormatPackedTime(PackedTime t);
std::string FormatPackedDateTime(PackedTime t);

// What the task does and when, in one English sentence (empty for a disk-health task without a
// schedule).
std::string DescribeTask(const TaskRecord& task);

// The task id: the key text (the key encoded as 120 characters of the hash-text alphabet for the
// first interface, RaidSystem::UsesInterfaceV1), a comma, the created time in lower-case hexadecimal.
std::string TaskId(const TaskRecord& task, bool interfaceV1);

// Reads a task id back into the key and created fields of *out (the rest untouched). The id is
// split at its LAST comma, since a key may hold commas. False, *out untouched, when there is no comma.
bool SplitTaskId(const std::string& id, bool interfaceV1, TaskRecord* out);

// Reads the date (prefix + "year", "month", "day") and/or the time (prefix + "hour", "minute",
// "second") of the task form into *t, replacing only those bits. Each part must be present and
// wholly a whole number (field_number.h); year 2000 to 2031, month 1 to 12, day 1 to 31, hour 0 to
// 23, minute and second 0 to 59. False, *t unchanged, when any part is missing or is not such a
// number; for the latter *refusal (when given) names the field and its range.
bool ParseTaskDateTime(const std::map<std::string, std::string>& params, bool date, bool time,
                       const std::string& prefix, PackedTime* t, std::string* refusal = nullptr);

}  // namespace zb
