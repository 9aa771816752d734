// The monitor thread: zbnode's heartbeat. Every pass (2 seconds) it checks that the driver still
// answers and re-opens it (ReopenDriver) when it went away or its name and port must be read; while
// the driver is present it goes on to the periodic work of the pass: the driver's events into the
// event log and the web GUI followed by the scheduler tick (every such pass), progress samples of
// arrays and disks on the 6th such pass and every 5th one after it, unless
// ServerState.suppressRefresh is set, and the enclosure library's mail notices on every 16th pass
// (the 16th, 32nd, ...) while the enclosure library is ready.
//
// Locks: a driver re-open and the progress sampling each run under the web GUI's dispatch lock
// (while the web server exists), taken before the re-open lock and the model's root gate, in the
// order written down in server/core/web/web_dispatch_lock.h. A pass that finds the driver answering
// takes no lock for its check. The thread holds no lock between steps.
#pragma once

#include <functional>

namespace zb {

// Thread routine (argument ignored), started by the start-up thread; ends with 0 at the first check
// of ServerFlags::ShuttingDown after shutdown began. The pause between passes is watched for the
// shutdown bit every 100 ms, so the thread ends within about that time.
int MonitorThread(void* argument);

// Waits (polling every 10 ms) until `ready` answers true: true then; false as soon as the shutdown
// has begun. The monitor thread waits so for the web server before its first pass.
bool WaitForWebServer(const std::function<bool()>& ready);

// The pause between two passes in milliseconds: 2,000, or the positive value of the environment
// variable NVLZB_MONITOR_PASS_MS (a test hook that lets end-to-end tests run passes quickly).
int MonitorPassMs();

// One pass's driver check: re-opens the driver (under the dispatch lock) when it does not answer or
// driverLost is set. True when the driver is present afterwards (the pass goes on), false when the
// pass ends here; also false, without a re-open, once the shutdown has begun.
bool MonitorDriverCheck();

// The pass counters of one monitor thread, all 0 at its start. Owned by that thread (or a test).
struct MonitorCounters {
  int progressCounter = 0;  // passes that went past the driver check; decides the progress samples
  int passCounter = 0;      // every pass
  int enclosureCounter = 0;  // passes that went past the driver check; decides the enclosure poll
  int boardCounter = 0;      // the same passes; decides the enclosure-board fault refresh
};

// Takes the samples of one sampling pass; true when it sampled, false when it found the sampling
// held back (suppressRefresh or shutdown, see SampleModelProgress) and sampled nothing.
using MonitorSampler = bool (*)();

// The progress step of a pass that went past the driver check: when progressCounter is above 4 and
// ServerState.suppressRefresh is 0 the sampler runs, and when it sampled the counter starts again
// at 0; then the counter advances by one. So with nothing held back the samples come on the 6th
// such pass and every 5th after it; a pass that is held back leaves the counter high and the next
// pass with the sampling free takes the samples. True when this pass sampled. Monitor thread only.
bool MonitorProgressStep(MonitorCounters& counters, MonitorSampler sampler);

// One pass after its pause: the driver check and, when the driver is present, the event poll with
// the scheduler tick, the progress step, the enclosure poll and board refresh (EnclosureMonitorStep)
// and the enclosure mail poll;
// then passCounter advances. A pass that ends at the driver check does not advance
// progressCounter. True when the pass went past the driver check. `sampler` null means
// SampleModelProgress. Monitor thread only (tests call it in place of the thread).
bool MonitorPass(MonitorCounters& counters, MonitorSampler sampler = nullptr);

}  // namespace zb
