// Device jobs: calls that wait on a device behind a controller for as long as the device takes (a
// firmware image flashed into a controller, an image or a screen sent to a module over the
// controller's I2C bus), run on a thread of their own so that no page or command waits for them
// under the web front's locks.
//
// Jobs of one lane (a name chosen by the caller, for instance one per controller's I2C bus) run one
// after the other in the order they came, on a thread started for the lane while it has jobs; jobs of
// different lanes run side by side. The caller waits for its job as long as it says (a page at most
// kDeviceJobPageWaitMs). A job that has not ended by then goes on; when it ends, its `late` callback
// gets its result on the lane's thread with no lock of this file held (the caller typically writes
// the outcome to the event log there).
//
// Shutdown does not wait for jobs: a lane's thread still running when the process ends ends with
// it. The lanes' state lives for the whole process, so a late job never touches freed state here.
//
// Threads: any thread may call everything here; `work` and `late` run on the lane's thread.
#pragma once

#include <functional>
#include <string>

namespace zb {

// The most a page waits for its job under the web front's locks.
inline constexpr int kDeviceJobPageWaitMs = 1000;

// Queues `work` on `lane` and waits up to waitMs (0: no wait) for it to end. True when it ended in
// time, with its result in *result (when not null); `late` is then not called. False when it still
// runs or waits behind other jobs of its lane: `late` (when set) gets the result when it ends.
bool RunDeviceJob(const std::string& lane, std::function<int()> work, std::function<void(int)> late, int waitMs,
                  int* result);

// True while `lane` has a job queued or running.
bool DeviceJobPending(const std::string& lane);

// The lane of the I2C bus of `controller`: everything said over it (the LCD module, the enclosure
// processors and boards, the back-plane board, the audible alarm) one talk at a time.
std::string I2cBusLane(int controller);

}  // namespace zb
