/*
 * Turns stored tasks into running work. Tick reloads the due list through Rebuild when the day or
 * the task file has changed, then hands the due copies to Fire, which compares clock fields and
 * calls a hook or RunTask. RunTask reports through the copy's status bits, and Fire reads them to
 * decide whether the run is noted in runs_. The due copies are thrown away by a rebuild, while
 * runs_ outlives it and gives the new copies their started status. Nothing here writes a status
 * back to the task file.
 */
#include "server/events/tasks/scheduler.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "server/core/runtime/server_state.h"
#include "server/events/log/event_log.h"
#include "server/events/tasks/calendar_days.h"
#include "server/events/tasks/rebuild_task.h"
#include "server/events/tasks/scheduler_hooks.h"
#include "server/events/tasks/task_store.h"
#include "server/events/tasks/task_target.h"
#include "server/events/translate/event_broadcast.h"
#include "server/model/device_api.h"
#include "server/model/device_format.h"
#include "server/model/device_record.h"

namespace zb {

namespace {

constexpr uint32_t kArrayBusy = ArrayStateBit::Disabled | ArrayStateBit::AnyTask | ArrayStateBit::Critical;
// Tested apart from the busy bits above, but one bit of either mask is enough for RunTask to leave
// a verify unstarted.
constexpr uint32_t kVerifyBlocked = ArrayStateBit::NeedsRebuild | ArrayStateBit::NeedsMigrating | ArrayStateBit::NeedsInit;
// Bits 1 to 3, which include target missing and start failed but not bit 0, started.
constexpr uint8_t kStatusBlocked = 0x0E;

long Seconds(PackedTime t) { return static_cast<long>(PackedTimeToTime(&t)); }

bool Enabled(const TaskRecord& t) { return (t.flags & TaskFlags::Enabled) != 0; }

// A health task ignores its end date and, unless weekly, its start date too. A weekly one with
// interval 2 joins when 0, 2, 4 and so on calendar weeks have passed since its start; interval 0
// is ruled out first because it would divide by zero.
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
  // The start date still lies ahead.
  if (days < 0) return false;
  const bool once = (t.flags & TaskFlags::Once) != 0;
  // The end date itself still counts: the difference is 0 on that day and turns negative the day
  // after. Once tasks skip this test because their start date alone decides.
  if (t.end != kNoEndDate && CalendarDaysBetween(now, t.end) < 0 && !once) return false;
  if (once) return days == 0 && DiffPackedTime('i', &start, &now) >= 0;
  // For a daily task the day field is a step in days: with 3 it joins 0, 3 and 6 days after the
  // start date.
  if ((t.flags & TaskFlags::Daily) && t.day != 0) return days % static_cast<long>(t.day) == 0;
  if ((t.flags & TaskFlags::Monthly) && t.interval != 0) {
    // Here day is a day of the month, so a task set to 31 does not join in shorter months.
    return DiffPackedTime('m', &now, &start) % static_cast<long>(t.interval) == 0 &&
           static_cast<uint32_t>(UnpackTime(now).day) == t.day;
  }
  if ((t.flags & TaskFlags::Weekly) && t.interval != 0) {
    return static_cast<uint32_t>(PackedWeekday(now)) == t.day &&
           CalendarWeeksBetween(t.start, now) % static_cast<long>(t.interval) == 0;
  }
  return false;
}

// The calendar period in which a task may run once: its month, its week or its day.
long RunPeriod(const TaskRecord& t, PackedTime now) {
  if (t.flags & TaskFlags::Monthly) return CalendarMonthNumber(now);
  if (t.flags & TaskFlags::Weekly) return CalendarWeekNumber(now);
  return PackedDayNumber(now);
}

// The key names the target, so two tasks on one device can share it; the created time tells them
// apart.
bool SameTask(const TaskRecord& a, const TaskRecord& b) { return SameTaskKey(a, b) && a.created == b.created; }

// The record's text fields may fill their whole width without a terminator, so the read is bounded
// by width. The copy is cut to size - 1 characters and terminated; size must be at least 1.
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
    // In the due copy of an interval task, day holds the last-run time in seconds. It starts at
    // the time of the rebuild, so the first run comes one full interval later.
    task.day = static_cast<uint32_t>(Seconds(now));
    if (task.flags & TaskFlags::Smart) ResolveDiskTarget(&task);
    return true;
  }
  return OrdinaryJoins(task, now);
}

void Scheduler::Reset(PackedTime now) {
  due_.clear();
  runs_.clear();
  // With the day already current, the next tick on this day rebuilds only if TasksChanged is set.
  currentDay_ = UnpackTime(now).day;
}

bool Scheduler::RanInPeriod(const TaskRecord& task, PackedTime now) const {
  const long period = RunPeriod(task, now);
  for (const RunMark& mark : runs_) {
    if (SameTask(mark.task, task) && mark.period == period) return true;
  }
  return false;
}

// Keeps one mark for a task and overwrites its period, so runs_ does not grow with repeated runs.
void Scheduler::NoteRun(const TaskRecord& task, PackedTime now) {
  const long period = RunPeriod(task, now);
  for (RunMark& mark : runs_) {
    if (SameTask(mark.task, task)) {
      mark.period = period;
      return;
    }
  }
  try {
    runs_.push_back(RunMark{task, period});
  } catch (const std::bad_alloc&) {
    // Without room the due copy's status still holds the run until the next rebuild.
  }
}

void Scheduler::Rebuild(PackedTime now) {
  due_.clear();
  currentDay_ = UnpackTime(now).day;
  // Runs parallel to runs_, so no mark may be added or removed until the loop below has ended.
  std::vector<bool> stored(runs_.size(), false);
  for (int n = 0;; ++n) {
    TaskRecord task;
    std::memset(&task, 0, sizeof task);
    if (ReadTask(0, &task, n) != 0) break;
    // Done before the due test, so a task that is disabled or not due today keeps its mark.
    for (size_t i = 0; i < runs_.size(); ++i) {
      if (SameTask(runs_[i].task, task)) stored[i] = true;
    }
    if (!JoinsDueList(task, now)) continue;
    // A fresh copy would look as if it had not run; the mark restores the started bit. Interval
    // tasks are paced by day instead and begin with no bits set.
    task.status = !IsIntervalTask(task) && RanInPeriod(task, now) ? TaskStatus::Started : 0;
    try {
      due_.push_back(task);
    } catch (const std::bad_alloc&) {
      // A partial list is dropped. Returning here also skips the removal of marks below, since
      // stored covers only the tasks read so far.
      due_.clear();
      return;
    }
  }
  // The marks of tasks that left the file go with them.
  size_t kept = 0;
  for (size_t i = 0; i < runs_.size(); ++i) {
    if (stored[i]) runs_[kept++] = runs_[i];
  }
  runs_.resize(kept);
}

void Scheduler::Fire(TaskRecord& task, PackedTime now) {
  const PackedTimeFields at = UnpackTime(now);
  const PackedTimeFields start = UnpackTime(task.start);
  if (IsHealthTask(task)) {
    // The hour must match as well, so a start of 10:30 fires from 10:29 to 10:31, but a start of
    // 10:00 does not fire at 9:59.
    if (at.hour == start.hour && std::abs(start.minute - at.minute) <= 1 && (task.status & TaskStatus::FireMask) == 0 &&
        !RanInPeriod(task, now)) {
      task.status |= TaskStatus::Started;
      // Noted before the hook is called, so the run counts for this period even when no hook is
      // set.
      NoteRun(task, now);
      if (auto check = GetSchedulerHooks().checkDiskHealth) check();
    }
    return;
  }
  if (IsIntervalTask(task)) {
    const long unit = (task.flags & TaskFlags::EveryHours) ? 3600 : 60;
    const long nowSeconds = Seconds(now);
    // An interval of 2 with EveryHours waits 7200 seconds, without it 120.
    if (nowSeconds - static_cast<long>(task.day) < static_cast<long>(task.interval) * unit) return;
    if (task.flags & TaskFlags::Smart) {
      auto smart = GetSchedulerHooks().checkDeviceSmart;
      if (smart != nullptr && smart(task.deviceId) == -1) {
        // UpdateTask clears the device id of the record it gets, hence the copy. The delete sets
        // TasksChanged, so due_ stays unchanged while Tick walks it and the next tick drops the
        // entry.
        TaskRecord gone = task;
        UpdateTask(0, &gone, kTaskDelete);
      }
    } else {
      RunTask(&task);
    }
    // Moves on after a failure too, so the next attempt comes one interval later.
    task.day = static_cast<uint32_t>(nowSeconds);
    return;
  }
  // A start of 12:00:30 matches from 12:00:26 to 12:00:34, within the same minute. Several ticks
  // can fall into that window; the status bits and the run mark stop a second start.
  if (at.hour == start.hour && at.minute == start.minute &&
      std::abs(at.second - start.second) < kTaskFireWindowSeconds && (task.status & TaskStatus::FireMask) == 0 &&
      !RanInPeriod(task, now)) {
    RunTask(&task);
    // RunTask can return without setting a bit, for example when the array needs no rebuild. Then
    // no run is noted and a later tick in the window tries again.
    if (task.status & TaskStatus::FireMask) NoteRun(task, now);
  }
}

void Scheduler::Tick(PackedTime now) {
  // The flag is tested first so that it is cleared even when the day has changed too. It is
  // cleared before the file is read, so a change made during the rebuild, such as the deletion of
  // an expired task, causes another one on the next tick.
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
    // A surface check gets the device id as resolved, without the lookup below; it is 0 when the
    // key stands for all disks. A missing hook counts as a failed start.
    const int r = start != nullptr ? start(task->deviceId, 1, repair) : -1;
    task->status |= r != 0 ? TaskStatus::StartFailed : TaskStatus::Started;
    LogTaskStart(task->deviceId, name, r == 0, task);
    return;
  }
  NvlDeviceInfoV4 info;
  std::memset(&info, 0, sizeof info);
  if (DeviceApi::GetDeviceInfoV4(0, task->deviceId, &info) != 0 || devinfo::Kind(info) != NVL_KIND_ARRAY) {
    // Sets the status without logging an event.
    task->status |= TaskStatus::TargetMissing;
    return;
  }
  const uint32_t state = devinfo::ArrayState(info);
  // A copy that failed earlier is not tried again until a rebuild of the due list gives it a new
  // status.
  if (task->status & kStatusBlocked) return;
  if (task->flags & TaskFlags::Rebuild) {
    const RebuildStart start = StartScheduledRebuild(task->deviceId, state);
    if (start.outcome == RebuildStartOutcome::kNothingToDo) return;
    if (start.outcome == RebuildStartOutcome::kRefused) {
      task->status |= TaskStatus::StartFailed;
      LogTaskNotStarted(task->deviceId, name, start.reason);
      return;
    }
    task->status |= TaskStatus::Started;
    LogTaskStart(task->deviceId, name, true, task);
    return;
  }
  // An array that cannot be verified now leaves status and log untouched.
  if (!(task->flags & TaskFlags::Verify) || (state & kArrayBusy) || (state & kVerifyBlocked)) return;
  const int r = DeviceApi::SetArrayState(0, task->deviceId, NVL_CMD_START_VERIFY);
  task->status |= r != 0 ? TaskStatus::StartFailed : TaskStatus::Started;
  LogTaskStart(task->deviceId, name, (task->status & TaskStatus::Started) != 0, task);
}

namespace {

// A zeroed task event of the device's controller (its index + 1).
EventRecord TaskEvent(uint32_t deviceId) {
  EventRecord record;
  std::memset(&record, 0, sizeof record);
  record.flags = kEventFromDriver;
  const int index = GetDeviceControllerIndex(deviceId);
  // Index 0 becomes 1 and 254 becomes 255, the largest value the byte holds; an unknown or larger
  // index gives 0.
  record.controller = index >= 0 && index < 255 ? static_cast<uint8_t>(index + 1) : 0;
  return record;
}

void Post(EventRecord* record) {
  AppendEvent(0, record);
  BroadcastEvent(record, nullptr);
}

}  // namespace

void LogTaskNotStarted(uint32_t deviceId, const char* taskName, const char* reason) {
  EventRecord record = TaskEvent(deviceId);
  record.type = kEventError;
  std::snprintf(record.text, sizeof record.text, "Failed to start scheduled task (%s): %s.",
                taskName != nullptr ? taskName : "", reason != nullptr ? reason : "");
  Post(&record);
}

void LogTaskStart(uint32_t deviceId, const char* taskName, bool started, const TaskRecord* task) {
  EventRecord record = TaskEvent(deviceId);
  const char* name = taskName != nullptr ? taskName : "";
  const bool surface = task != nullptr && (task->flags & TaskFlags::SurfaceCheck);
  record.type = started ? kEventInformation : kEventWarning;
  if (surface) {
    char target[kTaskTargetNameSize + 1];
    CopyName(target, sizeof target, task->targetName, kTaskTargetNameSize);
    // Both texts take the target first and the task name second, so the argument order must fit
    // the two of them.
    std::snprintf(record.text, sizeof record.text,
                  started ? "Scheduled task \" %s \" of the(%s) started." : "Failed to start scheduled task \" %s \" of the(%s) .",
                  target, name);
  } else {
    std::snprintf(record.text, sizeof record.text,
                  started ? "Scheduled task (%s) started." : "Failed to start scheduled task (%s).", name);
  }
  Post(&record);
}

}  // namespace zb
