// The service itself: the worker that reads the driver records and starts the first server, the
// control socket it then serves, and the two ways of running it (under the service manager, and
// in the foreground with -test).
//
// Threads: the caller's thread runs RunService/RunForeground (it waits for the stop request and
// stops the servers); the worker thread fills the table, starts a server and then serves the
// control socket; the control socket runs one thread per client. They share the ServerTable.
#pragma once

#include <functional>
#include <string>

#include "nvllink/nvllink.h"
#include "service/control_socket.h"
#include "service/server_table.h"
#include "service/service_notify.h"

namespace zb::service {

struct ServiceConfig {
  std::string programDir;          // where "nvl_error.log" is written
  ServerLaunchSettings launch;     // the server program and its waits
  ControlSocketOptions control;    // the control socket
  // The driver records (default: GetDriversToServer, then GetVirtualDriversToServer).
  std::function<int(DriverRecord*, int)> fillDrivers;
  std::function<int(DriverRecord*, int)> fillStandby;
  int workerGraceMs = 1000;        // the worker must live this long for the service to run
};

// The default configuration: the server is "<program folder>/zbnode", the socket
// "<run folder>/nvlzbsvcpipe". NVLZBSVC_START_WAIT_MS (0..10000) may shorten the start wait.
ServiceConfig DefaultServiceConfig();

// Writes "nvl_error.log" in `programDir` afresh: the local time, the no-controller text and the
// kernel version as "OSVer:<major>_<minor>_<patch>_0". False when it cannot be written (skipped).
bool WriteNoControllerLog(const std::string& programDir);

// Waits up to `ms` for a stop request; true when one came.
using StopWait = std::function<bool(int ms)>;

class ServiceHost {
 public:
  ServiceHost(ServiceConfig config, const ServiceNotifier& notifier);
  ServiceHost(const ServiceHost&) = delete;
  ServiceHost& operator=(const ServiceHost&) = delete;

  // Under the service manager: runs the worker; reports running when it still lives after the
  // grace time (else reports stopped and returns 1); on a stop request reports stop pending, stops
  // every server and reports stopped. Returns the exit code: 0 after a stop, 1 when the service
  // could not run (no controller, no worker thread).
  int RunService(const StopWait& waitForStop);
  // In the foreground (-test): no status reports; returns 0 when the worker ends (no controller)
  // or after a stop request, once every server is stopped.
  int RunForeground(const StopWait& waitForStop);

  ServerTable& Table() { return table_; }
  ControlSocketServer& Control() { return control_; }

 private:
  // Fills the table and starts the first server; false when no record is present (log written).
  bool StartFirstServer();
  void Report(ServiceState state, uint32_t exitCode, uint32_t checkPoint, uint32_t waitHintMs);

  ServiceConfig config_;
  const ServiceNotifier& notifier_;
  ServerTable table_;
  ControlSocketServer control_;
};

}  // namespace zb::service
