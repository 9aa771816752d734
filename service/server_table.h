// The service's driver table: eight driver records and the server started for each.
//
// One lock guards the table; every start, stop, query and count takes it, so requests from the
// worker, the control clients and the stopping main thread are served one at a time (a start holds
// it for up to the start wait, a stop for up to the stop wait). Servers that ended by themselves
// are reaped and lose their running flag whenever the table is looked at.
//
// The table also notes which drivers' servers the service keeps running: a server the service
// started (KeepRunning) or a control client started (StartServer) is kept until a stop asks for it
// (StopServer, StopAll). When a kept server ends without being asked, or a start of the service's
// own fails, the end is noted for TakeEnds, so that the service can start it again.
// All methods are thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

#include "nvllink/nvllink.h"
#include "service/control_message.h"
#include "service/server_process.h"

namespace zb::service {

struct ServerLaunchSettings {
  std::string serverPath;  // absolute path of the server program
  int startWaitMs = 10000; // a server still running after this long counts as started
  int stopWaitMs = 20000;  // how long a stop waits for the server to end
  // The connection options put on the command line (default: GetConnectionOption of NvlLink).
  std::function<ConnectionOptions()> readOptions;
  // How a start waits for the server to end early: true when it ended within timeoutMs, with how it
  // ended in *how. Empty: WaitServerExit. Tests put in a wait that knows which stand-in server fails,
  // so that their outcome does not depend on how fast the machine starts a process.
  std::function<bool(pid_t pid, int timeoutMs, ServerExit* how)> waitStartExit;
};

// A kept server that ended without being asked, or a start of the service's own that failed.
struct ServerEnd {
  std::string driverName;
  std::string how;              // "ended with signal 9", "ended with exit code 1", "could not be started"
  std::chrono::milliseconds ran{0};  // how long it ran
};

// Stop progress of StopAll: check point and wait hint in milliseconds.
using StopProgress = std::function<void(uint32_t checkPoint, uint32_t waitHintMs)>;

class ServerTable : public ControlActions {
 public:
  explicit ServerTable(ServerLaunchSettings settings);
  // Does not stop the servers: call StopAll first.
  ~ServerTable() override = default;
  ServerTable(const ServerTable&) = delete;
  ServerTable& operator=(const ServerTable&) = delete;

  // Replaces the table with `count` records (at most eight; the rest are cleared).
  void Load(const DriverRecord* records, int count);
  // Number of present records.
  int PresentCount();
  // Driver name of the first present record whose "Start Server" is not "0"; "" when none.
  std::string FirstStartable();

  // Starts a server for the first present record named `driverName` whose server starts and still
  // runs after the start wait; a record with a running server answers 1 at once. 1 or 0. A server
  // that runs afterwards is kept running. A record whose web or event port is a port of another
  // record's running server is refused (0, a console line naming both): every driver reads its
  // ports from the one section of DrvSvr.ini, so the second server could never listen.
  uint32_t StartServer(const std::string& driverName) override;
  // The service's own start: as StartServer, but the driver is kept running also when the start
  // fails (1 or 0); the failure is noted for TakeEnds (nothing is noted when the driver has no
  // present record or after StopAll).
  uint32_t KeepRunning(const std::string& driverName);
  // The ends noted since the last call, oldest first (reaping servers that ended first).
  std::vector<ServerEnd> TakeEnds();
  // Stops the server of the first present record named `driverName` that has one running: signals
  // its stop event and waits up to the stop wait. 1 when it ended, 0 when none ran or it still runs.
  // The driver is no longer kept running either way.
  uint32_t StopServer(const std::string& driverName) override;
  // 1 when the first record named `driverName` is present and its server runs, else 0.
  uint32_t QueryServer(const std::string& driverName) override;

  // Number of records with a running server.
  int RunningCount();
  // Stops every server: signals all of them first, then waits once (up to the stop wait) and
  // reports progress per server in table order: check point 2 + k * (8 / n), wait hint
  // (n - k) * 12000 ms. With no server running it reports check point 9 and wait hint 0. A server
  // that is still running after the wait is sent SIGTERM and keeps its running flag.
  // It is final: afterwards StartServer starts nothing (answers 0), so a start that was still on
  // its way cannot leave a server behind the stopping service; no driver is kept running.
  void StopAll(const StopProgress& progress);
  // Reaps servers that ended by themselves and clears their running flag.
  void Reap();

  // A copy of record i (0..7), for tests and diagnostics.
  DriverRecord RecordAt(int i);

 private:
  using Clock = std::chrono::steady_clock;
  // True when record i's server runs; reaps and clears the flag of one that ended (noting the end
  // of a kept driver's server). Lock held.
  bool RunningLocked(DriverRecord& r);
  void ClearServerLocked(DriverRecord& r);
  uint32_t StartLocked(const std::string& driverName, bool keepOnFailure);
  std::chrono::milliseconds RanLocked(const DriverRecord& r) const;

  ServerLaunchSettings settings_;
  std::mutex mutex_;
  bool closed_ = false;  // StopAll has run
  DriverRecord records_[DRIVER_RECORD_COUNT];
  Clock::time_point startedAt_[DRIVER_RECORD_COUNT];
  std::set<std::string> kept_;   // drivers whose servers the service keeps running
  std::vector<ServerEnd> ends_;  // noted for TakeEnds
};

}  // namespace zb::service
