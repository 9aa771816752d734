// The disk services that scheduled tasks start and that live with other parts of the server: the
// surface check of a disk, the S.M.A.R.T. check of one disk and the health check of all disks.
// Each registers itself at start-up; a missing one is answered as written below.
//
// Threads: set once at start-up (or by a test) before the monitor thread runs the scheduler; the
// scheduler reads them on the monitor thread.
#pragma once

#include <cstdint>

namespace zb {

struct SchedulerHooks {
  // Starts a surface check of the disk (requester 1 = the scheduler; repair 1 repairs bad sectors):
  // 0 when it started. Missing: the task counts as failed to start.
  int (*startCheckDisk)(uint32_t diskId, int requester, int repair) = nullptr;
  // Checks the health of every disk. Missing: nothing runs.
  void (*checkDiskHealth)() = nullptr;
  // Checks the S.M.A.R.T. state of one disk: -1 when the disk is gone. Missing: nothing runs (and
  // the task stays).
  int (*checkDeviceSmart)(uint32_t diskId) = nullptr;
};

// Replaces the hooks (a copy is kept).
void SetSchedulerHooks(const SchedulerHooks& hooks);
SchedulerHooks GetSchedulerHooks();

}  // namespace zb
