#include "server/events/tasks/scheduler.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "server/core/runtime/server_state.h"
#include "server/events/log/event_log.h"
#include "server/events/tasks/calendar_days.h"
#include "server/events/tasks/scheduler_hooks.h"
#include "server/events/tasks/task_store.h"
#include "server/events/tasks/task_target.h"
#include "server/events/translate/event_broadcast.h"
#include "server/model/device_api.h"
#include "server/model/device_format.h"
#include "server/model/device_record.h"

namespace {

constexpr uint32_t kArrayBusy = 0x70D;       // disabled, running, critical, verifying, fg init, expanding
// A rebuild is what a critical array waits for: the critical bit does not hold it back (the driver
// refuses an array that cannot rebuild, and the start is then logged as failed).
constexpr uint32_t kArrayBusyForRebuild = kArrayBusy & ~static_cast<uint32_t>(NVL_ARRAY_CRITICAL);
constexpr uint32_t kVerifyBlocked = 0x1802;  // needs rebuild, needs migrating, uninitialised
constexpr uint8_t kStatusBlocked = 0x0E;

long Seconds(PackedTime t) { return static_cast<long>(PackedTimeToTime(&t)); }

bool Enabled(const TaskRecord& t) { return (t.flags & TaskFlags::Enabled) != 0; }

bool HealthJoins(const TaskRecord& t, PackedTime now) {
  if (t.flags & TaskFlags::Daily) return true;
  if (t.flags & TaskFlags::Monthly) return static_cast<uint32_t>(UnpackTime(now).day) == t.day;
  if ((t.flags & TaskFlags::Weekly) && t.interval != 0) {
    return static_cast<uint32_t>(PackedWeekday(now)) == t.day &&
           CalendarWeeksBetween(t.start, now) % static_cast<long>(t.interval) == 0;
  }
  return false;
}

bool OrdinaryJoins(const TaskRecord& t, PackedTime now) {
  const PackedTime start = t.start;  // an aligned copy of the packed field
  const long days = CalendarDaysBetween(t.start, now);
  if (days < 0) return false;
  const bool once = (t.flags & TaskFlags::Once) != 0;
  if (t.end != kNoEndDate && CalendarDaysBetween(now, t.end) < 0 && !once) return false;
  if (once) return days == 0 && DiffPackedTime('i', &start, &now) >= 0;
  if ((t.flags & TaskFlags::Daily) && t.day != 0) return days % static_cast<long>(t.day) == 0;
  if ((t.flags & TaskFlags::Monthly) && t.interval != 0) {
    return DiffPackedTime('m', &now, &start) % static_cast<long>(t.interval) == 0 &&
           static_cast<uint32_t>(UnpackTime(now).day) == t.day;
  }
  if ((t.flags & TaskFlags::Weekly) && t.interval != 0) {
    return static_cast<uint32_t>(PackedWeekday(now)) == t.day &&
           CalendarWeeksBetween(t.start, now) % static_cast<long>(t.interval) == 0;
  }
  return false;
}

void CopyName(char* out, size_t size, const char* field, size_t width) {
  const size_t n = strnlen(field, width);
  const size_t len = n < size - 1 ? n : size - 1;
  std::memcpy(out, field, len);
  out[len] = 0;
}

}  // namespace

bool Scheduler::JoinsDueList(TaskRecord& task, PackedTime now) {
  if (!Enabled(task)) return false;
  if (IsHealthTask(task)) return HealthJoins(task, now);
  if (IsIntervalTask(task)) {
    task.day = static_cast<uint32_t>(Seconds(now));
    if (task.flags & TaskFlags::Smart) ResolveDiskTarget(&task);
    return true;
  }
  return OrdinaryJoins(task, now);
}

void Scheduler::Reset(PackedTime now) {
  due_.clear();
  currentDay_ = UnpackTime(now).day;
}

void Scheduler::Rebuild(PackedTime now) {
  std::vector<TaskRecord> before;
  before.swap(due_);
  currentDay_ = UnpackTime(now).day;
  for (int n = 0;; ++n) {
    TaskRecord task;
    std::memset(&task, 0, sizeof task);
    if (ReadTask(0, &task, n) != 0) break;
    if (!JoinsDueList(task, now)) continue;
    try {
      task.status = 0;
      // A once task stays in the file for the rest of its firing window: a rebuild within that
      // window keeps what firing did, so the task runs once.
      if (task.flags & TaskFlags::Once) {
        for (const TaskRecord& old : before) {
          if (SameTaskKey(old, task) && old.created == task.created) task.status = old.status;
        }
      }
      due_.push_back(task);
    } catch (const std::bad_alloc&) {
      due_.clear();
      return;
    }
  }
}

void Scheduler::Fire(TaskRecord& task, PackedTime now) {
  const PackedTimeFields at = UnpackTime(now);
  const PackedTimeFields start = UnpackTime(task.start);
  if (IsHealthTask(task)) {
    if (at.hour == start.hour && std::abs(start.minute - at.minute) <= 1 && (task.status & TaskStatus::FireMask) == 0) {
      task.status |= TaskStatus::Started;
      if (auto check = GetSchedulerHooks().checkDiskHealth) check();
    }
    return;
  }
  if (IsIntervalTask(task)) {
    const long unit = (task.flags & TaskFlags::EveryHours) ? 3600 : 60;
    const long nowSeconds = Seconds(now);
    if (nowSeconds - static_cast<long>(task.day) < static_cast<long>(task.interval) * unit) return;
    if (task.flags & TaskFlags::Smart) {
      auto smart = GetSchedulerHooks().checkDeviceSmart;
      if (smart != nullptr && smart(task.deviceId) == -1) {
        TaskRecord gone = task;
        UpdateTask(0, &gone, kTaskDelete);
      }
    } else {
      RunTask(&task);
    }
    task.day = static_cast<uint32_t>(nowSeconds);
    return;
  }
  if (at.hour == start.hour && at.minute == start.minute &&
      std::abs(at.second - start.second) < kTaskFireWindowSeconds && (task.status & TaskStatus::FireMask) == 0) {
    RunTask(&task);
  }
}

void Scheduler::Tick(PackedTime now) {
  if (ServerFlags::TestAndClear(ServerFlags::TasksChanged) || UnpackTime(now).day != currentDay_) Rebuild(now);
  for (TaskRecord& task : due_) Fire(task, now);
}

Scheduler& ProcessScheduler() {
  static Scheduler* scheduler = new Scheduler;
  return *scheduler;
}

void RunScheduledTasks(PackedTime now) { ProcessScheduler().Tick(now); }

void ResetScheduler() { ProcessScheduler().Reset(TaskClockNow()); }

void RunTask(TaskRecord* task) {
  if (task == nullptr) return;
  char name[kTaskNameSize + 1];
  CopyName(name, sizeof name, task->name, kTaskNameSize);
  if (task->flags & TaskFlags::SurfaceCheck) {
    auto start = GetSchedulerHooks().startCheckDisk;
    const int repair = (task->flags & TaskFlags::Repair) ? 1 : 0;
    const int r = start != nullptr ? start(task->deviceId, 1, repair) : -1;
    task->status |= r != 0 ? TaskStatus::StartFailed : TaskStatus::Started;
    LogTaskStart(task->deviceId, name, r == 0, task);
    return;
  }
  NvlDeviceInfoV4 info;
  std::memset(&info, 0, sizeof info);
  if (DeviceApi::GetDeviceInfoV4(0, task->deviceId, &info) != 0 || devinfo::Kind(info) != NVL_KIND_ARRAY) {
    task->status |= TaskStatus::TargetMissing;
    return;
  }
  const uint32_t state = devinfo::ArrayState(info);
  const uint32_t busy = (task->flags & TaskFlags::Verify) ? kArrayBusy : kArrayBusyForRebuild;
  if ((state & busy) || (task->status & kStatusBlocked)) return;
  int r;
  if (task->flags & TaskFlags::Verify) {
    if (state & kVerifyBlocked) return;
    r = DeviceApi::SetArrayState(0, task->deviceId, NVL_CMD_START_VERIFY);
  } else if (task->flags & TaskFlags::Rebuild) {
    if (!(state & NVL_ARRAY_NEED_REBUILD)) return;
    r = DeviceApi::SetArrayState(0, task->deviceId, NVL_CMD_START_REBUILD);
  } else {
    return;
  }
  task->status |= r != 0 ? TaskStatus::StartFailed : TaskStatus::Started;
  LogTaskStart(task->deviceId, name, (task->status & TaskStatus::Started) != 0, task);
}

void LogTaskStart(uint32_t deviceId, const char* taskName, bool started, const TaskRecord* task) {
  EventRecord record;
  std::memset(&record, 0, sizeof record);
  record.flags = kEventFromDriver;
  const int index = GetDeviceControllerIndex(deviceId);
  record.controller = index >= 0 && index < 255 ? static_cast<uint8_t>(index + 1) : 0;
  const char* name = taskName != nullptr ? taskName : "";
  const bool surface = task != nullptr && (task->flags & TaskFlags::SurfaceCheck);
  record.type = started ? kEventInformation : kEventWarning;
  if (surface) {
    char target[kTaskTargetNameSize + 1];
    CopyName(target, sizeof target, task->targetName, kTaskTargetNameSize);
    std::snprintf(record.text, sizeof record.text,
                  started ? "Scheduled task \" %s \" of the(%s) started." : "Failed to start scheduled task \" %s \" of the(%s) .",
                  target, name);
  } else {
    std::snprintf(record.text, sizeof record.text,
                  started ? "Scheduled task (%s) started." : "Failed to start scheduled task (%s).", name);
  }
  AppendEvent(0, &record);
  BroadcastEvent(&record, nullptr);
}
