// The worker, the service mode and the foreground mode.
#include "service/service_host.h"

#include <sys/utsname.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "platform/local_time.h"

namespace zb::service {
namespace {

constexpr const char* kNoControllerText =
    "WebGUI failed to start because no controller is detected. Please make sure the driver is installed correctly!\n";

// Signals the end of the worker to a waiting thread.
class WorkerEnd {
 public:
  void Set() {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    cv_.notify_all();
  }
  bool WaitFor(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return ended_; });
  }
  bool Ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool ended_ = false;
};

}  // namespace

ServiceConfig DefaultServiceConfig() {
  ServiceConfig c;
  c.programDir = zb::platform::ProgramDir();
  c.launch.serverPath = zb::platform::JoinPath(c.programDir, "zbnode");
  if (const char* wait = std::getenv("NVLZBSVC_START_WAIT_MS"); wait != nullptr && *wait != '\0') {
    char* end = nullptr;
    long ms = std::strtol(wait, &end, 10);
    if (*end == '\0' && ms >= 0 && ms <= 10000) c.launch.startWaitMs = static_cast<int>(ms);
  }
  c.control.path = ControlSocketPath();
  c.fillDrivers = GetDriversToServer;
  c.fillStandby = GetVirtualDriversToServer;
  return c;
}

bool WriteNoControllerLog(const std::string& programDir) {
  std::tm tm{};
  zb::platform::LocalTime(std::time(nullptr), &tm);
  int major = 0, minor = 0, patch = 0;
  utsname u{};
  if (uname(&u) == 0) std::sscanf(u.release, "%d.%d.%d", &major, &minor, &patch);
  char text[512];
  std::snprintf(text, sizeof text, "Time : %02d/%02d/%d %02d:%02d:%02d\n%sOSVer:%d_%d_%d_%d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, kNoControllerText, major, minor, patch, 0);
  return zb::platform::WriteFileAtomic(zb::platform::JoinPath(programDir, "nvl_error.log"), text);
}

ServiceHost::ServiceHost(ServiceConfig config, const ServiceNotifier& notifier)
    : config_(std::move(config)), notifier_(notifier), table_(config_.launch), control_(config_.control, table_) {
  if (!config_.fillDrivers) config_.fillDrivers = GetDriversToServer;
  if (!config_.fillStandby) config_.fillStandby = GetVirtualDriversToServer;
}

void ServiceHost::Report(ServiceState state, uint32_t exitCode, uint32_t checkPoint, uint32_t waitHintMs) {
  notifier_.Send(StatusMessage(state, exitCode, checkPoint, waitHintMs));
}

bool ServiceHost::StartFirstServer() {
  DriverRecord records[DRIVER_RECORD_COUNT];
  std::memset(records, 0, sizeof records);
  config_.fillDrivers(records, DRIVER_RECORD_COUNT);
  table_.Load(records, DRIVER_RECORD_COUNT);
  if (table_.PresentCount() == 0) {
    std::memset(records, 0, sizeof records);
    config_.fillStandby(records, DRIVER_RECORD_COUNT);
    table_.Load(records, DRIVER_RECORD_COUNT);
  }
  if (table_.PresentCount() == 0) {
    std::fprintf(stderr, " [ nvlsvc ] %s", kNoControllerText);
    WriteNoControllerLog(config_.programDir);
    return false;
  }
  const std::string name = table_.FirstStartable();
  if (!name.empty() && table_.StartServer(name) == 0)
    std::fprintf(stderr, " [ nvlsvc ] the server for %s did not start\n", name.c_str());
  return true;
}

int ServiceHost::RunService(const StopWait& waitForStop) {
  WorkerEnd end;
  std::thread worker;
  try {
    worker = std::thread([this, &end] {
      if (StartFirstServer()) control_.Run();
      end.Set();
    });
  } catch (const std::system_error&) {
    Report(ServiceState::kStopped, 1, 0, 0);
    return 1;
  }
  if (end.WaitFor(config_.workerGraceMs)) {
    worker.join();
    Report(ServiceState::kStopped, 1, 0, 0);
    return 1;
  }
  Report(ServiceState::kRunning, 0, 0, 0);
  while (!waitForStop(1000)) table_.Reap();

  // The stop request: what the control handler reports, then the main thread's stop.
  uint32_t running = static_cast<uint32_t>(table_.RunningCount());
  Report(ServiceState::kStopPending, 0, 1, running * 6000 + 2000);
  running = static_cast<uint32_t>(table_.RunningCount());
  Report(ServiceState::kStopPending, 0, 2, running * 20000);
  table_.StopAll([this](uint32_t cp, uint32_t hint) { Report(ServiceState::kStopPending, 0, cp, hint); });
  Report(ServiceState::kStopPending, 0, 10, 0);
  control_.Stop();
  worker.join();
  Report(ServiceState::kStopped, 0, 0, 0);
  return 0;
}

int ServiceHost::RunForeground(const StopWait& waitForStop) {
  WorkerEnd end;
  std::thread worker([this, &end] {
    if (StartFirstServer()) control_.Run();
    end.Set();
  });
  while (!end.Ended()) {
    if (waitForStop(1000)) break;
    table_.Reap();
  }
  table_.StopAll(nullptr);
  control_.Stop();
  worker.join();
  return 0;
}

}  // namespace zb::service
