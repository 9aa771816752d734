// Hands the scheduler the disk services (surface check, S.M.A.R.T. check of one disk, health pass)
// and starts the disk-check worker.
//
// Threads: call from the start-up thread, before the monitor thread runs the scheduler.
#pragma once

namespace zb {

// Installs the scheduler's disk hooks.
void RegisterDiskServices();
// Starts the disk-check worker (lowest priority) and waits until it runs.
void StartDiskServices();

}  // namespace zb
