// The service itself: it reads the driver records, its worker starts the first server and then
// serves the control socket, and the service keeps the servers running until it is asked to stop;
// two ways of running it (under the service manager, and in the foreground with -test).
//
// Keeping servers running: a kept server (see server_table.h) that ends without being asked is
// started again after the pause of its RestartPolicy, each time with a console line and a status
// text ("zbnode for nvliop ended with signal 9; restarting in 2 s"). When the policy gives up, the
// service stops the other servers and exits with 1, so that the service manager can take over.
// The service reports ready ("READY=1", "STATUS=Running") only once a server runs; when no driver
// may start one, it reports ready with a status that says so.
//
// Threads: the caller's thread runs RunService/RunForeground (it reads the records, waits for the
// first start, restarts servers, waits for the stop request and stops the servers); the worker
// thread starts the first server and then serves the control socket; the control socket runs one
// thread per client. They share the ServerTable. A stop request that comes while a server is
// starting is taken once that start is over (at most the start wait).
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "nvllink/nvllink.h"
#include "service/control_socket.h"
#include "service/restart_policy.h"
#include "service/server_table.h"
#include "service/service_notify.h"

namespace zb::service {

struct ServiceConfig {
  std::string logDir;              // where "nvl_error.log" is written
  ServerLaunchSettings launch;     // the server program and its waits
  ControlSocketOptions control;    // the control socket
  // The driver records (default: GetDriversToServer, then GetVirtualDriversToServer).
  std::function<int(DriverRecord*, int)> fillDrivers;
  std::function<int(DriverRecord*, int)> fillStandby;
  RestartSettings restart;         // pauses and budget for servers that end without being asked
};

// The default configuration: the server is "<program folder>/zbnode", "nvl_error.log" goes to the
// log folder (platform LogDir), the socket
// "<run folder>/nvlzbsvcpipe". NVLZBSVC_START_WAIT_MS (0..10000) may shorten the start wait.
ServiceConfig DefaultServiceConfig();

// Writes "nvl_error.log" in `logDir` afresh: the local time, the no-controller text and the
// kernel version as "OSVer:<major>_<minor>_<patch>_0". False when it cannot be written (skipped).
bool WriteNoControllerLog(const std::string& logDir);

// Waits up to `ms` for a stop request; true when one came.
using StopWait = std::function<bool(int ms)>;

class ServiceHost {
 public:
  ServiceHost(ServiceConfig config, const ServiceNotifier& notifier);
  ServiceHost(const ServiceHost&) = delete;
  ServiceHost& operator=(const ServiceHost&) = delete;

  // Under the service manager: reads the records (none: reports stopped and returns 1), runs the
  // worker, reports running once a server runs and keeps the servers running; on a stop request
  // reports stop pending, stops every server and reports stopped. Returns the exit code: 0 after a
  // stop, 1 when the service could not run (no controller, no worker thread) or could not keep a
  // server running.
  int RunService(const StopWait& waitForStop);
  // In the foreground (-test): the same without status reports; returns 0 when there is no
  // controller or after a stop request, once every server is stopped, and 1 when it could not keep
  // a server running.
  int RunForeground(const StopWait& waitForStop);

  ServerTable& Table() { return table_; }
  ControlSocketServer& Control() { return control_; }

 private:
  // Fills the table; false when no record is present (log written).
  bool LoadDrivers();
  // Runs the worker and keeps the servers running until a stop request (returns 0) or until a
  // server cannot be kept running (returns 1). `reportStop`: report the stop's progress.
  int Run(const StopWait& waitForStop, bool reportStop);
  void Report(ServiceState state, uint32_t exitCode, uint32_t checkPoint, uint32_t waitHintMs);
  // A console line and the same status text; `extend` > 0 also extends the start time-out.
  // Prints the text with the journal priority `priority` (platform/journal.h) and reports it as the status.
  void Tell(const std::string& text, std::chrono::milliseconds extend, int priority);

  ServiceConfig config_;
  const ServiceNotifier& notifier_;
  ServerTable table_;
  ControlSocketServer control_;
};

}  // namespace zb::service
