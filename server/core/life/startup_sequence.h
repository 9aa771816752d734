// The start-up thread and the shutdown of zbnode.
//
// StartupThread runs the start-up steps in order and ends with StartWebServer, whose accept loop
// occupies the thread until shutdown. ShutdownServer is run once by main after the stop event.
#pragma once

namespace zb {

// Thread routine started by main (argument ignored): 0 when the accept loop has ended, -1 when the
// server's initialisation failed or it could not listen. A server that could not listen also
// calls the hook set with SetFailedStartHook, so that a start slower than main's grace period
// still ends the process instead of leaving it running without its web server.
int StartupThread(void* argument);

// The hook StartupThread calls when the web server could not listen (any thread may set it before
// the start-up thread starts; null: none).
void SetFailedStartHook(void (*hook)());

// The start-up steps: InitServer, the audible-alarm setting sent to every controller and the first
// evaluation of the enclosure boards (both on the controllers' I2C bus lanes: the start waits a
// second at most for each step, core/runtime/device_reads.h), the temperature threshold, the
// enclosure runner (core/runtime/enclosure_runner.h), which starts the
// enclosure script library in its own thread ("bayctl.conf" in the settings folder; ready sets
// ServerState.sepReady, a script that fails logs an error event, a missing one is silent; the start
// waits at most a second for it before it goes on), the monitor thread, and last the web server.
//
// ShutdownServer: marks the newest event as mailed while event mail is off
// (SettleMailLogAtShutdown: unsent events stay due for the next start), sets ServerFlags::ShuttingDown
// (never cleared), calls off the enclosure scripts' waits, waits up to 3 seconds in all for the
// monitor and mail threads and the enclosure runner (which stops the enclosure library as it ends),
// pauses the running array tasks (PauseArrayTasks), then stops the web server
// and deletes it once every thread has finished with it (an object that some thread still uses after
// the wait is left alive until the process ends), and sets ServerState.webServer to null. Called
// once, by main.
void ShutdownServer();

}  // namespace zb
