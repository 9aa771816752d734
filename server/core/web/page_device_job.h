// A page's device job: a call that waits on a device behind a controller (a firmware or module
// update) run on a device-job lane (core/runtime/device_jobs.h) while the page waits at most
// kDeviceJobPageWaitMs for it, so that the web front's locks are never held longer.
//
// Threads: a web connection thread (under the dispatch lock or not); `work` and `outcome` run on the
// lane's thread, or on the caller's when the job ends within the wait.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "server/core/runtime/device_reads.h"

namespace zb {

// Runs `work` on `lane` and waits for it up to waitMs (a page: what is left of its second,
// DeviceWaitLeftMs). True when it ended in time, with its result in *result. False when it still runs:
// when it ends, the event log gets `outcome(result)` for `controller`, as information when the
// result is 0, else as a warning.
bool RunPageDeviceJob(const std::string& lane, std::function<int()> work, std::function<std::string(int)> outcome,
                      uint8_t controller, int waitMs, int* result);

// Moves the uploaded file at `path` out of the way of the next upload, to `path` + ".job" + a number
// unique in this process run, and answers the new name; the job reads and removes that file. When
// the file cannot be moved (it is missing) the new name names no file either, so the job fails as it
// would for a missing upload.
std::string TakeUploadedFile(const std::string& path);

}  // namespace zb
