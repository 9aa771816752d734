// The scheduler: starts the stored tasks at their times. It has no thread of its own: the monitor
// thread runs one tick per pass (about every 2 seconds) with the current local time, at the end of
// the driver-event poll.
//
// Once a day, and whenever ServerFlags::TasksChanged is set, a tick rebuilds the due list (copies of
// the tasks that may fire today); every tick fires the due copies whose time has come. A task runs
// at most once in its calendar day (weekly tasks: week, monthly tasks: month): the scheduler keeps
// the period of each task's last run apart from the due list, so neither a rebuild of the list nor
// a clock stepped back runs it again. Interval tasks follow their own hours or minutes. Firing starts
// a surface check, a verify or rebuild of an array, a S.M.A.R.T. check or the health check of all
// disks, and logs that the task started or failed to start. A rebuild task starts as a manual rebuild
// would (rebuild_task.h); one that cannot start logs an error event with the reason. Days and weeks between a task's start
// and today are counted between the local dates, so an every-2-days task runs every second day
// whatever the time of day or a daylight-saving change.
//
// Threads: one Scheduler belongs to one thread (the monitor thread for the process's own); nothing
// in it is locked. It never holds a model sampling scope, so the events it posts cannot wait on it.
#pragma once

#include <cstdint>
#include <vector>

#include "server/model/task_record.h"

namespace zb {

class Scheduler {
 public:
  // Empties the due list and makes now's day the current day (start-up).
  void Reset(PackedTime now);
  // One tick: rebuild when due, then fire.
  void Tick(PackedTime now);
  // The due copies (their status bits show what firing did).
  const std::vector<TaskRecord>& DueList() const { return due_; }

  // True when the task may fire on now's day (a rebuild's test; interval tasks get their last-run
  // time set and disk targets resolved again).
  static bool JoinsDueList(TaskRecord& task, PackedTime now);

 private:
  // The last run of a task (key and created time of the copy) and the period it fell in.
  struct RunMark {
    TaskRecord task;
    long period;
  };

  void Rebuild(PackedTime now);
  void Fire(TaskRecord& task, PackedTime now);
  bool RanInPeriod(const TaskRecord& task, PackedTime now) const;
  void NoteRun(const TaskRecord& task, PackedTime now);

  std::vector<TaskRecord> due_;
  std::vector<RunMark> runs_;
  int currentDay_ = 0;
};

// The process's scheduler (the monitor thread's).
Scheduler& ProcessScheduler();
// The tick of the process's scheduler: the monitor's event poll calls it every pass.
void RunScheduledTasks(PackedTime now);
// Start-up: the process's scheduler reset to the current local day.
void ResetScheduler();

// Starts one due copy and sets its status bits (bit 0 started, 1 target missing, 3 start failed).
void RunTask(TaskRecord* task);

// Logs the error event "Failed to start scheduled task (<name>): <reason>." and hands it to the web
// GUI (rebuild tasks that cannot start).
void LogTaskNotStarted(uint32_t deviceId, const char* taskName, const char* reason);

// Logs "Scheduled task (...) started." or the failure (surface checks also name the target) and
// hands the event to the web GUI. The controller byte is the device's controller index + 1.
void LogTaskStart(uint32_t deviceId, const char* taskName, bool started, const TaskRecord* task);

}  // namespace zb
