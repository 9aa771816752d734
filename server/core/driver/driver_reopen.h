// The one routine that re-opens the driver: used by the monitor thread when the driver went away
// or its name and port must be read, and by the cgi front when a request finds the driver unusable
// or asks for another driver instance. Both callers go through it, so neither hands the driver over
// to the other and the monitor keeps watching for the life of the process.
#pragma once

#include <cstddef>
#include <functional>

namespace zb {

// Results of ReopenDriver.
inline constexpr int kReopenDone = 0;          // the driver is open, its name and port are read
inline constexpr int kReopenNoDevice = -1;     // no driver instance could be opened
inline constexpr int kReopenNoName = -2;       // the driver's name could not be read
inline constexpr int kReopenNoCapabilities = -3;  // the driver's capabilities could not be read

// "\\.\scsi<port>:" into out (at most size bytes, always terminated).
void BuildDevicePath(char* out, size_t size, int port);

// True when the device library answers a usable interface version (neither 0 nor 0xFFFFFFFF).
bool DriverAnswers();

// Re-opens the device library for ServerState.scsiPort (else for the first driver instance the
// library finds), reads the driver's name and port into ServerState (printing
// "[DriverName:<name>], scsinum:<port>"), marks the storage model invalid, refills DriverTable, reads
// the driver's capabilities, runs InitServer when the driver name differs from the one the server was
// set up for, clears driverLost and reloads the temperature threshold. On any failure driverLost
// stays 1 (every later pass or request tries again) and the result says what failed.
//
// With `force` false the routine returns kReopenDone at once when, once it holds the re-open lock,
// the driver answers and driverLost is 0 (another thread has just re-opened it). Any thread; calls
// are serialised by a process-wide lock.
int ReopenDriver(bool force = false);

// Runs `change` (a change of the served driver's name, port or lost flag, such as a switch to
// another driver instance) under the re-open lock, so that a re-open running on another thread
// cannot write the old driver back over it. `change` must not call ReopenDriver. Any thread.
void ChangeDriverUnderReopenLock(const std::function<void()>& change);

}  // namespace zb
