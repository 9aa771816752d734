// The monitor thread: zbnode's heartbeat. Every pass (2 seconds) it checks that the driver still
// answers and re-opens it (ReopenDriver) when it went away or its name and port must be read; while
// the driver is present it goes on to the periodic work of the pass.
#pragma once

// Thread routine (argument ignored), started by the start-up thread; ends with 0 at the first check
// of ServerFlags::ShuttingDown after shutdown began. The pause between passes is watched for the
// shutdown bit every 100 ms, so the thread ends within about that time.
int MonitorThread(void* argument);

// The pause between two passes in milliseconds: 2,000, or the positive value of the environment
// variable NVLZB_MONITOR_PASS_MS (a test hook that lets end-to-end tests run passes quickly).
int MonitorPassMs();

// One pass's driver check: re-opens the driver when it does not answer or driverLost is set.
// True when the driver is present afterwards (the pass goes on), false when the pass ends here.
bool MonitorDriverCheck();
