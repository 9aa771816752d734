#include "server/core/life/monitor_thread.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "server/core/driver/driver_reopen.h"
#include "server/core/life/monitor_sampling.h"
#include "server/core/runtime/section_lock.h"
#include "server/core/runtime/server_state.h"
#include "server/core/web/web_dispatch_lock.h"
#include "server/events/enclosure/enclosure_service.h"
#include "server/events/tasks/scheduler.h"
#include "server/events/translate/event_distribution.h"
#include "server/model/health/disk_health.h"

namespace zb {

namespace {
constexpr int kPassMs = 2000;
constexpr int kShutdownPollMs = 100;
constexpr int kPassesBeforeSample = 4;  // progressCounter must exceed this
constexpr int kPassesPerHealthCheck = 8;  // the disks' warnings are judged again every 8th pass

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
    // A test hook from the environment, not outside input: anything not above 0 is ignored.
    int ms = std::atoi(text);
    if (ms > 0) return ms;
  }
  return kPassMs;
}

bool MonitorDriverCheck() {
  if (DriverAnswers() && ServerState.driverLost.load() == 0) return true;
  if (ServerFlags::Test(ServerFlags::ShuttingDown)) return false;
  // The re-open closes the library, replaces the model and refills DriverTable: pages, which use
  // all three under the dispatch lock, must not run meanwhile (order: dispatch lock, then the
  // re-open lock, then the root, as the cgi front takes them).
  SectionLockGuard dispatch(WebDispatchLock());
  if (ServerFlags::Test(ServerFlags::ShuttingDown)) return false;
  return ReopenDriver() == kReopenDone;
}

bool MonitorProgressStep(MonitorCounters& counters, MonitorSampler sampler) {
  bool sampled = false;
  if (counters.progressCounter > kPassesBeforeSample && ServerState.suppressRefresh.load() == 0) {
    sampled = sampler();
    if (sampled) counters.progressCounter = 0;
  }
  ++counters.progressCounter;
  return sampled;
}

bool MonitorPass(MonitorCounters& counters, MonitorSampler sampler) {
  const bool present = MonitorDriverCheck();
  if (present) {
    // Driver events into the log and the web GUI, then the scheduler tick. No lock is held here:
    // posting an event takes the dispatch lock and refreshes the model.
    PollDriverEvents(RunScheduledTasks);
    MonitorProgressStep(counters, sampler != nullptr ? sampler : SampleModelProgress);
    EnclosureMonitorStep(counters.enclosureCounter, counters.boardCounter);
    if (ServerState.sepReady.load() == 1 && counters.passCounter % 16 == 15) PollEnclosureEmailNotify();
    // A disk turning hot or failing its health check is logged (and mailed) here, once.
    if (counters.passCounter % kPassesPerHealthCheck == kPassesPerHealthCheck - 1) CheckDiskHealthChanges(WebDispatchLock());
  }
  ++counters.passCounter;
  return present;
}

bool WaitForWebServer(const std::function<bool()>& ready) {
  while (!ServerFlags::Test(ServerFlags::ShuttingDown)) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

int MonitorThread(void*) {
  const int passMs = MonitorPassMs();
  MonitorCounters counters;
  // The first pass may re-open the driver, which must happen under the web front's dispatch lock:
  // wait until the web server (and with it the model it builds) exists.
  if (!WaitForWebServer([] { return ServerState.webServer.load() != nullptr; })) return 0;
  while (!ServerFlags::Test(ServerFlags::ShuttingDown)) {
    if (!PauseUnlessShuttingDown(passMs)) break;
    MonitorPass(counters);
  }
  return 0;
}

}  // namespace zb
