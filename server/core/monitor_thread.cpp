#include "server/core/monitor_thread.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "server/core/driver_reopen.h"
#include "server/core/server_state.h"

namespace {
constexpr int kPassMs = 2000;
constexpr int kShutdownPollMs = 100;

// Sleeps `ms`, returning early (false) once the shutdown has begun.
bool PauseUnlessShuttingDown(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!ServerFlags::Test(ServerFlags::ShuttingDown)) {
    auto now = std::chrono::steady_clock::now();
    if (now >= end) return true;
    auto slice = std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(kShutdownPollMs));
    std::this_thread::sleep_for(slice);
  }
  return false;
}
}  // namespace

int MonitorPassMs() {
  if (const char* text = std::getenv("NVLZB_MONITOR_PASS_MS")) {
    int ms = std::atoi(text);
    if (ms > 0) return ms;
  }
  return kPassMs;
}

bool MonitorDriverCheck() {
  if (DriverAnswers() && ServerState.driverLost.load() == 0) return true;
  return ReopenDriver() == kReopenDone;
}

int MonitorThread(void*) {
  const int passMs = MonitorPassMs();
  while (!ServerFlags::Test(ServerFlags::ShuttingDown)) {
    if (!PauseUnlessShuttingDown(passMs)) break;
    if (!MonitorDriverCheck()) continue;
    // The driver-event poll with the scheduler tick, the progress samples and the enclosure work
    // of a pass belong here once their subsystems exist.
  }
  return 0;
}
