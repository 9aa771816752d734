// The worker, the service mode and the foreground mode.
#include "service/service_host.h"

#include <sys/utsname.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/journal.h"
#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "platform/local_time.h"

namespace zb::service {
namespace {

// Carries the service from its driver records to its exit code. The calling thread fills the
// table, starts a worker and waits for that worker's first start; then it loops over noted ends,
// the status text, the stop wait and due restarts, in that order. The two threads share a
// FirstStart on the stack of Run and the locked server table. A failed start is not handled where
// it happens: the table notes it as an end, and a pass of the loop takes it like the end of a
// server that ran. Leaving the loop stops the servers before the control socket.
constexpr const char* kNoControllerText =
    "WebGUI failed to start because no controller is detected. Please make sure the driver is installed correctly!\n";

// The worker's first start, handed to the main thread.
class FirstStart {
 public:
  enum Result { kPending, kStarted, kNotStarted, kNothingToStart };
  void Set(Result r) {
    std::lock_guard<std::mutex> lock(mutex_);
    result_ = r;
    cv_.notify_all();
  }
  Result Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers a result that was set before the wait began, as well as wake-ups
    // without a result.
    cv_.wait(lock, [this] { return result_ != kPending; });
    return result_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  Result result_ = kPending;
};

// "2 s", or "250 ms" for a pause that is not whole seconds.
std::string DurationText(std::chrono::milliseconds d) {
  // 2000 ms reads "2 s", 1500 ms reads "1500 ms", and 0 reads "0 s".
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

}  // namespace

ServiceConfig DefaultServiceConfig() {
  ServiceConfig c;
  c.logDir = zb::platform::LogDir();
  c.launch.serverPath = zb::platform::JoinPath(zb::platform::ProgramDir(), "zbnode");
  if (const char* wait = std::getenv("NVLZBSVC_START_WAIT_MS"); wait != nullptr && *wait != '\0') {
    char* end = nullptr;
    long ms = std::strtol(wait, &end, 10);
    // Only a whole number in range counts: "500" is taken, while "500ms" stops at the 'm' and
    // "20000" is too large, so both leave the default wait in place.
    if (*end == '\0' && ms >= 0 && ms <= 10000) c.launch.startWaitMs = static_cast<int>(ms);
  }
  c.control.path = ControlSocketPath();
  c.fillDrivers = GetDriversToServer;
  c.fillStandby = GetVirtualDriversToServer;
  return c;
}

bool WriteNoControllerLog(const std::string& logDir) {
  std::tm tm{};
  zb::platform::LocalTime(std::time(nullptr), &tm);
  int major = 0, minor = 0, patch = 0;
  utsname u{};
  // A release such as "6.8.0-45-generic" gives 6, 8 and 0. Parts that cannot be read stay 0, as do
  // all three when uname fails.
  if (uname(&u) == 0) std::sscanf(u.release, "%d.%d.%d", &major, &minor, &patch);
  char text[512];
  std::snprintf(text, sizeof text, "Time : %02d/%02d/%d %02d:%02d:%02d\n%sOSVer:%d_%d_%d_%d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, kNoControllerText, major, minor, patch, 0);
  return zb::platform::WriteFileAtomic(zb::platform::JoinPath(logDir, "nvl_error.log"), text);
}

// The table and the control socket are built from config_, not from the moved-from parameter, so
// config_ must stay declared before them in the class, and table_ before control_, which refers to
// it.
ServiceHost::ServiceHost(ServiceConfig config, const ServiceNotifier& notifier)
    : config_(std::move(config)), notifier_(notifier), table_(config_.launch), control_(config_.control, table_) {
  if (!config_.fillDrivers) config_.fillDrivers = GetDriversToServer;
  if (!config_.fillStandby) config_.fillStandby = GetVirtualDriversToServer;
}

void ServiceHost::Report(ServiceState state, uint32_t exitCode, uint32_t checkPoint, uint32_t waitHintMs) {
  notifier_.Send(StatusMessage(state, exitCode, checkPoint, waitHintMs));
}

void ServiceHost::Tell(const std::string& text, std::chrono::milliseconds extend, int priority) {
  std::fprintf(stderr, "%s [ nvlsvc ] %s\n", zb::platform::JournalPrefix(priority).c_str(),
               text.c_str());
  std::string message = "STATUS=" + text;
  // The key takes microseconds: an extension of 22000 ms is sent as 22000000. Without an extension
  // the key is left out.
  if (extend.count() > 0) message += "\nEXTEND_TIMEOUT_USEC=" + std::to_string(static_cast<uint64_t>(extend.count()) * 1000);
  notifier_.Send(message);
}

bool ServiceHost::LoadDrivers() {
  DriverRecord records[DRIVER_RECORD_COUNT];
  std::memset(records, 0, sizeof records);
  config_.fillDrivers(records, DRIVER_RECORD_COUNT);
  table_.Load(records, DRIVER_RECORD_COUNT);
  // The fill functions' return values are not used; what counts is how many records the table
  // finds present. The standby source is asked only when the first one gave none.
  if (table_.PresentCount() == 0) {
    // Clears what the first source may have left, so that the standby records do not mix with it.
    std::memset(records, 0, sizeof records);
    config_.fillStandby(records, DRIVER_RECORD_COUNT);
    table_.Load(records, DRIVER_RECORD_COUNT);
  }
  if (table_.PresentCount() == 0) {
    std::fprintf(stderr, "%s [ nvlsvc ] %s", zb::platform::JournalPrefix(zb::platform::kJournalError).c_str(),
                 kNoControllerText);
    WriteNoControllerLog(config_.logDir);
    return false;
  }
  return true;
}

int ServiceHost::Run(const StopWait& waitForStop, bool reportStop) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  // The worker holds a reference to this object, which is sound because the worker is joined
  // before Run returns.
  FirstStart first;
  std::thread worker;
  try {
    worker = std::thread([this, &first] {
      // The control socket listens before the service reports ready, so a client that waits for
      // the service can ask it at once (Run retries when this first attempt fails).
      control_.Listen();
      const std::string name = table_.FirstStartable();
      if (name.empty()) {
        first.Set(FirstStart::kNothingToStart);
      } else {
        // The result must be set before control_.Run, which keeps the worker busy until the
        // service stops; the main thread would otherwise stay in first.Wait.
        first.Set(table_.KeepRunning(name) == 1 ? FirstStart::kStarted : FirstStart::kNotStarted);
      }
      control_.Run();
    });
  } catch (const std::system_error&) {
    if (reportStop) Report(ServiceState::kStopped, 1, 0, 0);
    return 1;
  }

  // What the status text shows now.
  enum class Shown { kNothing, kRunning, kNoServer, kEnd } shown = Shown::kNothing;
  bool ready = false;  // READY=1 sent
  switch (first.Wait()) {
    case FirstStart::kStarted:
      Report(ServiceState::kRunning, 0, 0, 0);
      ready = true;
      shown = Shown::kRunning;
      break;
    case FirstStart::kNothingToStart:
      std::fprintf(stderr, "%s [ nvlsvc ] no driver is set to start a server\n",
                   zb::platform::JournalPrefix(zb::platform::kJournalWarning).c_str());
      notifier_.Send("READY=1\nSTATUS=No server is running: no driver is set to start one");
      ready = true;
      shown = Shown::kNoServer;
      break;
    default:  // its end is noted in the table
      break;
  }

  RestartPolicy policy(config_.restart);
  std::map<std::string, Clock::time_point> due;  // restarts, by driver
  int exitCode = 0;
  for (;;) {
    bool gaveUp = false;
    for (const ServerEnd& end : table_.TakeEnds()) {
      const RestartPolicy::Decision d = policy.OnEnd(end.driverName, end.ran, Clock::now());
      const std::string what = "zbnode for " + end.driverName + " " + end.how;
      if (d.giveUp) {
        Tell(what + "; it ended " + std::to_string(d.endsInWindow) + " times within " +
                 DurationText(policy.Settings().window) + ", giving up",
             milliseconds(0), zb::platform::kJournalError);
        // The remaining ends of this batch no longer matter, since every server is stopped next.
        gaveUp = true;
        break;
      }
      // Before the first READY=1 the service manager's start time-out must cover the pause and the start.
      const milliseconds extend = ready ? milliseconds(0) : d.pause + milliseconds(config_.launch.startWaitMs + 10000);
      Tell(what + "; restarting in " + DurationText(d.pause), extend, zb::platform::kJournalWarning);
      shown = Shown::kEnd;
      // There is one entry per driver, so a further end of the same driver moves its restart
      // instead of adding a second one.
      due[end.driverName] = Clock::now() + d.pause;
    }
    if (gaveUp) {
      exitCode = 1;
      break;
    }

    // The status follows what runs: "Running" only while a server runs and none waits for a restart.
    const bool running = table_.RunningCount() > 0;
    // This also sends the first READY=1 when the worker's start failed and a later restart
    // succeeded.
    if (running && due.empty() && shown != Shown::kRunning) {
      Report(ServiceState::kRunning, 0, 0, 0);
      ready = true;
      shown = Shown::kRunning;
    } else if (!running && due.empty() && shown == Shown::kRunning) {
      notifier_.Send("STATUS=No server is running");
      shown = Shown::kNoServer;
    }

    long waitMs = 1000;
    for (const auto& [name, at] : due) {
      const long left = static_cast<long>(std::chrono::duration_cast<milliseconds>(at - Clock::now()).count());
      // Ends are looked for at least about once a second. A restart due in 300 ms shortens the
      // wait to 300, and an overdue one gives 0 rather than a negative wait.
      waitMs = std::max(0L, std::min(waitMs, left));
    }
    // The stop request is checked before the restarts, so a restart that falls due in the same
    // pass is not begun.
    if (waitForStop(static_cast<int>(waitMs))) break;
    const Clock::time_point now = Clock::now();
    for (auto it = due.begin(); it != due.end();) {
      if (it->second > now) {
        ++it;
        continue;
      }
      // The name is copied because erasing the entry destroys its key.
      const std::string name = it->first;
      it = due.erase(it);
      table_.KeepRunning(name);  // a failed start is noted as an end, taken on the next pass
    }
  }

  // After giving up, only the final stopped report with exit code 1 is sent, without stop
  // progress.
  if (reportStop && exitCode == 0) {
    // The stop request: what the control handler reports, then the main thread's stop.
    uint32_t running = static_cast<uint32_t>(table_.RunningCount());
    Report(ServiceState::kStopPending, 0, 1, running * 6000 + 2000);
    // Counted again because a server may have ended since the first report. One running server
    // gives hints of 8000 ms and then 20000 ms.
    running = static_cast<uint32_t>(table_.RunningCount());
    Report(ServiceState::kStopPending, 0, 2, running * 20000);
    table_.StopAll([this](uint32_t cp, uint32_t hint) { Report(ServiceState::kStopPending, 0, cp, hint); });
    Report(ServiceState::kStopPending, 0, 10, 0);
  } else {
    table_.StopAll(nullptr);
  }
  // Stop lets control_.Run return, without which the join would not end. It comes after StopAll,
  // from when on the table refuses a client's start.
  control_.Stop();
  worker.join();
  if (reportStop) Report(ServiceState::kStopped, static_cast<uint32_t>(exitCode), 0, 0);
  return exitCode;
}

int ServiceHost::RunService(const StopWait& waitForStop) {
  if (!LoadDrivers()) {
    Report(ServiceState::kStopped, 1, 0, 0);
    return 1;
  }
  return Run(waitForStop, true);
}

int ServiceHost::RunForeground(const StopWait& waitForStop) {
  if (!LoadDrivers()) return 0;
  return Run(waitForStop, false);
}

}  // namespace zb::service
