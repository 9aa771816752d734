// The driver table and the servers started for it.
#include "service/server_table.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/journal.h"
#include "service/server_process.h"

namespace zb::service {
namespace {

bool NameIs(const DriverRecord& r, const std::string& name) {
  return std::string(r.driverName, strnlen(r.driverName, DRIVER_NAME_SIZE)) == name;
}

bool Present(const DriverRecord& r) { return (r.flags & DRIVER_FLAG_PRESENT) != 0; }

std::string NameOf(const DriverRecord& r) { return std::string(r.driverName, strnlen(r.driverName, DRIVER_NAME_SIZE)); }

ConnectionOptions ReadNvlLinkOptions() {
  ConnectionOptions o{1, 1, 1, 1, 1};
  GetConnectionOption(&o);
  return o;
}

}  // namespace

ServerTable::ServerTable(ServerLaunchSettings settings) : settings_(std::move(settings)) {
  if (!settings_.readOptions) settings_.readOptions = ReadNvlLinkOptions;
  std::memset(records_, 0, sizeof records_);
}

void ServerTable::Load(const DriverRecord* records, int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Slots beyond `count` end up with no flags and so read as not present; a null `records` empties
  // the table.
  std::memset(records_, 0, sizeof records_);
  for (int i = 0; i < count && i < DRIVER_RECORD_COUNT && records != nullptr; ++i) records_[i] = records[i];
  kept_.clear();
  ends_.clear();
}

int ServerTable::PresentCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const DriverRecord& r : records_) n += Present(r) ? 1 : 0;
  return n;
}

// Goes by table order and ignores whether the server already runs. An empty string means no driver
// qualifies.
std::string ServerTable::FirstStartable() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const DriverRecord& r : records_) {
    if (Present(r) && (r.flags & DRIVER_FLAG_NO_START) == 0) return NameOf(r);
  }
  return std::string();
}

void ServerTable::ClearServerLocked(DriverRecord& r) {
  r.flags &= ~DRIVER_FLAG_SERVER_RUNNING;
  r.processHandle = 0;
  r.processId = 0;
}

std::chrono::milliseconds ServerTable::RanLocked(const DriverRecord& r) const {
  // The start time is found by the record's position, so `r` must be an element of records_ and
  // not a copy.
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - startedAt_[&r - records_]);
}

// More than a query: a server found ended is reaped and its record cleared. The end is queued for
// TakeEnds if the driver is in kept_, and only once, since the cleared flag makes later calls
// return early. The caller holds mutex_.
bool ServerTable::RunningLocked(DriverRecord& r) {
  if ((r.flags & DRIVER_FLAG_SERVER_RUNNING) == 0) return false;
  ServerExit how;
  if (!ServerExited(static_cast<pid_t>(r.processId), &how)) return true;
  const std::string name = NameOf(r);
  if (kept_.count(name) != 0) ends_.push_back(ServerEnd{name, DescribeServerExit(how), RanLocked(r)});
  ClearServerLocked(r);
  return false;
}

// Tries the present records of this name in order until one server survives the start wait; a
// server already running counts as success. The caller's mutex_ stays held during that wait, so
// other table calls block meanwhile.
uint32_t ServerTable::StartLocked(const std::string& driverName, bool keepOnFailure) {
  if (closed_) return 0;
  bool tried = false;
  ServerEnd failure{driverName, "could not be started", std::chrono::milliseconds(0)};
  for (DriverRecord& r : records_) {
    if (!Present(r) || !NameIs(r, driverName)) continue;
    if (RunningLocked(r)) return 1;
    // Every driver record reads its ports from the one "Connection Options" section: a second
    // server on the ports of a running one could never listen. Refused, with the reason.
    const DriverRecord* holder = nullptr;
    for (DriverRecord& other : records_) {
      if (&other == &r || !Present(other) || !RunningLocked(other)) continue;
      // Both ports are compared crosswise: a running server on 80 and 81 also blocks one that
      // wants 81 and 82.
      if (other.currentSystemPort == r.currentSystemPort || other.eventPort == r.eventPort ||
          other.currentSystemPort == r.eventPort || other.eventPort == r.currentSystemPort) {
        holder = &other;
        break;
      }
    }
    if (holder != nullptr) {
      std::fprintf(stderr,
                   "%s [ nvlsvc ] the server for %s is not started: its ports (web %d, event %d) are those of the "
                   "running server for %s (every driver reads its ports from [Connection Options] of DrvSvr.ini)\n",
                   zb::platform::JournalPrefix(zb::platform::kJournalError).c_str(), driverName.c_str(),
                   r.currentSystemPort, r.eventPort, holder->driverName);
      return 0;
    }
    // Tells an attempted launch from a name without a present record; the latter is never queued
    // as a failure.
    tried = true;
    const std::vector<std::string> args = ServerArguments(r, settings_.readOptions());
    const pid_t pid = StartServerProcess(settings_.serverPath, args);
    if (pid <= 0) continue;
    r.processHandle = static_cast<uint32_t>(pid);
    r.processId = static_cast<uint32_t>(pid);
    r.flags |= DRIVER_FLAG_SERVER_RUNNING;
    // Set before the wait, so the run time of a server that dies during it is counted from its
    // launch.
    startedAt_[&r - records_] = Clock::now();
    ServerExit how;
    // True means the process ended within the start wait, which is a failure here; a time-out is
    // the success case.
    const bool ended = settings_.waitStartExit ? settings_.waitStartExit(pid, settings_.startWaitMs, &how)
                                               : WaitServerExit(pid, settings_.startWaitMs, &how);
    if (!ended) {
      kept_.insert(driverName);
      return 1;
    }
    failure.how = DescribeServerExit(how);  // ended within the start wait: not started; try the next record
    failure.ran = RanLocked(r);
    ClearServerLocked(r);
  }
  // KeepRunning queues its failure so that the caller of TakeEnds learns of it like any other end.
  // StartServer only returns 0.
  if (keepOnFailure && tried) {
    kept_.insert(driverName);
    ends_.push_back(failure);
  }
  return 0;
}

uint32_t ServerTable::StartServer(const std::string& driverName) {
  std::lock_guard<std::mutex> lock(mutex_);
  return StartLocked(driverName, false);
}

uint32_t ServerTable::KeepRunning(const std::string& driverName) {
  std::lock_guard<std::mutex> lock(mutex_);
  return StartLocked(driverName, true);
}

std::vector<ServerEnd> ServerTable::TakeEnds() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Looks for servers that ended since the last call before handing over the queue. The swap
  // empties it, so each end is delivered once.
  for (DriverRecord& r : records_) RunningLocked(r);
  std::vector<ServerEnd> taken;
  taken.swap(ends_);
  return taken;
}

uint32_t ServerTable::StopServer(const std::string& driverName) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Done before anything looks at the process, so an end that was asked for is not queued as
  // unexpected.
  kept_.erase(driverName);
  for (DriverRecord& r : records_) {
    if (!Present(r) || !NameIs(r, driverName) || !RunningLocked(r)) continue;
    const pid_t pid = static_cast<pid_t>(r.processId);
    SignalServerStop(pid);
    // On a time-out the record keeps its running flag and pid, so a later check can still reap the
    // server.
    if (!WaitServerExit(pid, settings_.stopWaitMs)) return 0;
    ClearServerLocked(r);
    return 1;
  }
  return 0;
}

uint32_t ServerTable::QueryServer(const std::string& driverName) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (DriverRecord& r : records_) {
    if (!NameIs(r, driverName)) continue;
    return Present(r) && RunningLocked(r) ? 1 : 0;
  }
  return 0;
}

int ServerTable::RunningCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  // Counts after reaping, so servers that have just ended are not included.
  for (DriverRecord& r : records_) n += RunningLocked(r) ? 1 : 0;
  return n;
}

void ServerTable::StopAll(const StopProgress& progress) {
  std::lock_guard<std::mutex> lock(mutex_);
  // From here on StartLocked answers 0, so no server can be started behind the shutdown.
  closed_ = true;
  kept_.clear();
  // The pointers stay valid because the records are not moved and mutex_ is held to the end.
  std::vector<DriverRecord*> running;
  for (DriverRecord& r : records_) {
    if (RunningLocked(r)) running.push_back(&r);
  }
  // The callback runs with mutex_ held and must not call back into the table, or it would
  // deadlock.
  const auto report = [&](uint32_t cp, uint32_t hint) {
    if (progress) progress(cp, hint);
  };
  if (running.empty()) {
    report(9, 0);
    return;
  }
  const uint32_t n = static_cast<uint32_t>(running.size());
  // Two servers give a step of 4: the reports are check point 6 with hint 12000, then 10 with hint
  // 0.
  const uint32_t step = 8 / n;
  uint32_t checkPoint = 2;
  uint32_t waitHint = n * 12000;
  // All are signalled before the first wait and share one deadline, so the whole stop takes about
  // stopWaitMs, not that long per server.
  for (DriverRecord* r : running) SignalServerStop(static_cast<pid_t>(r->processId));

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(settings_.stopWaitMs);
  for (DriverRecord* r : running) {
    const pid_t pid = static_cast<pid_t>(r->processId);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Once the deadline has passed the wait is 0, which still reaps a server that ended while an
    // earlier one was waited for.
    if (WaitServerExit(pid, static_cast<int>(left > 0 ? left : 0))) {
      ClearServerLocked(*r);
    } else {
      kill(pid, SIGTERM);  // a last word; it keeps its running flag
    }
    checkPoint += step;
    waitHint -= 12000;
    report(checkPoint, waitHint);
  }
}

void ServerTable::Reap() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Ends of kept drivers found here stay queued until TakeEnds.
  for (DriverRecord& r : records_) RunningLocked(r);
}

DriverRecord ServerTable::RecordAt(int i) {
  std::lock_guard<std::mutex> lock(mutex_);
  DriverRecord copy;
  // An index out of range returns this zeroed record, which reads as not present.
  std::memset(&copy, 0, sizeof copy);
  if (i >= 0 && i < DRIVER_RECORD_COUNT) copy = records_[i];
  return copy;
}

}  // namespace zb::service
