// AddTask of task_page.h: the task form turned into task records for the store.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

#include "server/core/http/file_kind.h"
#include "server/core/http/http_request.h"
#include "server/core/runtime/field_number.h"
#include "server/core/runtime/text_utils.h"
#include "server/core/web/page_document.h"
#include "server/events/log/packed_time.h"
#include "server/model/device_record.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_array.h"
#include "server/model/raid_system.h"
#include "server/model/task_record.h"
#include "server/pages/tasks/task_page.h"
#include "server/pages/tasks/task_text.h"

namespace zb {

namespace {

constexpr int kTaskAdd = 1;
constexpr const char* kParameterError = "Parameter error.";
constexpr const char* kDateError = "Date or time format error! (2000<year<2031)";
constexpr int kDiskPositions = 256;

using Params = std::map<std::string, std::string>;

bool Get(const Params& params, const char* name, std::string* value) {
  auto it = params.find(name);
  if (it == params.end()) return false;
  *value = it->second;
  return true;
}

void CopyText(char* field, size_t size, const std::string& text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

int WeekdayIndex(const std::string& name) {
  for (uint32_t i = 0; i < 7; ++i) {
    if (name == WeekdayName(i)) return static_cast<int>(i);
  }
  return -1;
}

// The error the page shows after the action (empty once a task was stored), and how many tasks
// were stored.
struct Outcome {
  std::string text = kParameterError;
  int added = 0;
};

// The "weekday" field (a day's name) into task->day; false when it is missing, or with the refusal
// as the outcome's text when it names no day (never read as Sunday).
bool ReadWeekday(const Params& params, TaskRecord* task, Outcome* outcome) {
  std::string value;
  if (!Get(params, "weekday", &value)) return false;
  const int index = WeekdayIndex(value);
  if (index < 0) {
    outcome->text = "Invalid weekday: one of Sunday, Monday, Tuesday, Wednesday, Thursday, Friday and Saturday is allowed.";
    return false;
  }
  task->day = static_cast<uint32_t>(index);
  return true;
}

// True when a task that runs once at `start` can still run; otherwise false with the reason as the
// outcome's text (such a task would be stored, never listed and never run).
bool StartsInTheFuture(PackedTime start, Outcome* outcome) {
  PackedTime now = 0;
  GetPackedLocalTime(&now);
  if (PackedTimeToTime(&start) > PackedTimeToTime(&now)) return true;
  outcome->text = "The task cannot run: its start time " + FormatPackedTimestamp(start) +
                  " has passed. Give a start after the server's time, " + FormatPackedTimestamp(now) + ".";
  return false;
}

// The recurring fields of verify and check-disk tasks. False when one is missing or invalid; for a
// number that is not one, the outcome's text names the field and its range.
bool ReadRecurring(const Params& params, TaskRecord* task, Outcome* outcome) {
  std::string value;
  if (!Get(params, "every", &value)) return false;
  int every = 0;
  if (!ReadFieldNumber("every", value, 1, INT32_MAX, &every, &outcome->text)) return false;
  std::string everyType;
  if (!Get(params, "everytype", &everyType)) return false;
  if (everyType == "Month(s)") {
    task->flags |= TaskFlags::Monthly;
    task->interval = static_cast<uint32_t>(every);
    if (!Get(params, "monthday", &value)) return false;
    int day = 0;
    if (!ReadFieldNumber("monthday", value, 1, 31, &day, &outcome->text)) return false;
    task->day = static_cast<uint32_t>(day);
  } else if (everyType == "Week(s)") {
    task->flags |= TaskFlags::Weekly;
    task->interval = static_cast<uint32_t>(every);
    if (!ReadWeekday(params, task, outcome)) return false;
  } else {
    task->flags |= TaskFlags::Daily;
    task->day = static_cast<uint32_t>(every);
  }
  PackedTime start = task->start;
  if (!ParseTaskDateTime(params, true, false, "from_", &start, &outcome->text)) return false;
  if (!ParseTaskDateTime(params, false, true, "every_", &start, &outcome->text)) return false;
  task->start = start;
  if (!Get(params, "enddate", &value)) return false;
  if (value == "enddate") {
    PackedTime end = task->end;
    if (!ParseTaskDateTime(params, true, false, "to_", &end, &outcome->text)) return false;
    task->end = end;
  } else {
    task->end = kNoEndDate;
  }
  return true;
}

void Store(RaidSystem* model, TaskRecord* task, Outcome* outcome) {
  if (model->ChangeTask(task, kTaskAdd) == 0) {
    outcome->text.clear();
    ++outcome->added;
  } else {
    outcome->text = model->GetResultText();
  }
}

// The "start_" date and/or time of the form into *start; false with the field's refusal (or, for a
// missing one, kDateError) as the outcome's text.
bool ReadStart(const Params& params, bool date, bool time, PackedTime* start, Outcome* outcome) {
  std::string refusal;
  if (ParseTaskDateTime(params, date, time, "start_", start, &refusal)) return true;
  outcome->text = refusal.empty() ? kDateError : refusal;
  return false;
}

// Reads when a verify or surface-check task runs: for `occurs` "onetime" the start date and time
// of the form ("start_" fields, the task's start as the default), else the recurrence. False when the
// form lacks a field; with the refusal of a field that is not a number in range as the outcome's text.
bool ReadOccurrence(const Params& params, const std::string& occurs, TaskRecord* task, Outcome* outcome) {
  if (occurs != "onetime") return ReadRecurring(params, task, outcome);
  task->flags |= TaskFlags::Once;
  PackedTime start = task->start;
  if (!ReadStart(params, true, true, &start, outcome)) {
    return false;
  }
  task->start = start;
  return StartsInTheFuture(start, outcome);
}

// Rebuild, verify or the disk-health task.
void AddArrayOrHealthTask(RaidSystem* model, const Params& params, bool health, Outcome* outcome) {
  TaskRecord task;
  std::memset(&task, 0, sizeof task);
  std::string value;
  RaidArray* array = nullptr;
  if (Get(params, "radio_arrid", &value)) task.deviceId = static_cast<uint32_t>(ParseIdSuffix(value));
  const uint32_t arrayId = task.deviceId;
  array = model->FindArray(arrayId);
  if (!health && (!IsValidDeviceId(arrayId) || array == nullptr)) return;
  if (!Get(params, "taskname", &value)) return;
  CopyText(task.name, sizeof task.name, value);
  if (!health) CopyText(task.targetName, sizeof task.targetName, array->identifier);
  std::string type;
  if (!Get(params, "tasktype", &type)) return;
  task.flags |= TaskFlags::Enabled;
  PackedTime start = 0;
  if (type == "rebuild") {
    task.flags |= TaskFlags::Rebuild | TaskFlags::Once;
    if (!ReadStart(params, true, true, &start, outcome)) {
      return;
    }
    task.start = start;
    if (!StartsInTheFuture(start, outcome)) return;
    Store(model, &task, outcome);
    return;
  }
  if (type == "verify") {
    task.flags |= TaskFlags::Verify;
    if (!Get(params, "occurstype", &value)) return;
    if (!ReadOccurrence(params, value, &task, outcome)) return;
    Store(model, &task, outcome);
    return;
  }
  task.flags |= TaskFlags::HealthCheck;
  std::string occurs;
  if (!Get(params, "occurstype2", &occurs)) return;
  if (!ReadStart(params, false, true, &start, outcome)) {
    return;
  }
  task.start = start;
  if (occurs == "daily") {
    task.flags |= TaskFlags::Daily;
  } else if (occurs == "weekly" || occurs == "biweekly") {
    task.flags |= TaskFlags::Weekly;
    task.interval = occurs == "weekly" ? 1 : 2;
    if (!ReadWeekday(params, &task, outcome)) return;
  } else if (occurs == "monthly") {
    task.flags |= TaskFlags::Monthly;
    if (!Get(params, "monthday", &value)) return;
    int day = 0;
    if (!ReadFieldNumber("monthday", value, 1, 31, &day, &outcome->text)) return;
    task.day = static_cast<uint32_t>(day);
  }
  Store(model, &task, outcome);
}

// One surface-check task per selected disk, in the order of the form's positions.
void AddCheckDiskTasks(RaidSystem* model, const Params& params, Outcome* outcome) {
  // Every ticked disk is read whole: a position that is no number or a value that names no disk
  // refuses the request by the field's name, never dropped or put at position 0.
  uint32_t ids[kDiskPositions] = {};
  for (const auto& [name, value] : params) {
    if (name.compare(0, 6, "check_") != 0) continue;
    int position = 0;
    uint32_t id = 0;
    if (!ReadFieldNumber(name, name.substr(6), 0, kDiskPositions - 1, &position, &outcome->text)) return;
    if (!ReadFieldId(name, value, 0xFFFFFFFEu, &id, &outcome->text)) return;
    if (id == 0) {
      outcome->text = FieldIdRefusal(name, value, 0xFFFFFFFEu);
      return;
    }
    ids[position] = id;
  }
  TaskRecord task;
  std::memset(&task, 0, sizeof task);
  std::string value;
  for (uint32_t id : ids) {
    if (id == 0) continue;
    task.deviceId = id;
    PhysicalDisk* disk = model->FindDisk(id);
    if (disk == nullptr) return;
    if ((devinfo::DiskFlags(disk->info) & DiskFlag::Disabled) != 0) {
      outcome->text = "The disk check cannot run: disk " + disk->identifier + " has failed. Choose a working disk.";
      return;
    }
    if (!Get(params, "taskname", &value)) return;
    CopyText(task.name, sizeof task.name, value);
    CopyText(task.targetName, sizeof task.targetName, disk->identifier);
    if (!Get(params, "tasktype", &value)) return;
    task.flags |= TaskFlags::Enabled | TaskFlags::SurfaceCheck;
    if (Get(params, "fix", &value) && value == "fix") task.flags |= TaskFlags::Repair;
    if (!Get(params, "occurstype3", &value)) return;
    if (!ReadOccurrence(params, value, &task, outcome)) return;
    Store(model, &task, outcome);
  }
}

}  // namespace

PageDocument* AddTask(WebGuiHandler* handler, HttpRequest* request) {
  RaidSystem* model = RaidSystem::GetInstance();
  const Params& params = request->params;
  Outcome outcome;
  std::string type;
  const bool haveType = Get(params, "tasktype", &type);
  if (haveType && type == "checkdisk") {
    AddCheckDiskTasks(model, params, &outcome);
  } else {
    AddArrayOrHealthTask(model, params, haveType && type == "dqm", &outcome);
  }
  PageDocument* doc = ShowTasks(handler, request);
  if (!outcome.text.empty()) {
    doc->AddMessage(1, outcome.text.c_str(), nullptr, nullptr);
  } else if (outcome.added > 0) {
    const std::string done = outcome.added == 1 ? std::string("The task has been added.")
                                                : std::to_string(outcome.added) + " tasks have been added.";
    doc->AddMessage(2, done.c_str(), nullptr, nullptr);
  }
  return doc;
}

}  // namespace zb
