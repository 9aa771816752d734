// The management server processes the service starts: their command line, their stop event, and
// waiting for and reaping them.
//
// The service is the parent of every server it starts, so a server's pid stays its own until the
// service reaps it; signals sent before the reap never reach another process.
// All functions are thread-safe.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "nvllink/nvllink.h"

namespace zb::service {

// The six arguments of a server for `record`: SCSI port, "new" ("old" with the old-interface flag),
// current system port, event port, the "Remote Access" option byte, driver name.
std::vector<std::string> ServerArguments(const DriverRecord& record, const ConnectionOptions& options);

// "nvlzb_terminate_node_" followed by the pid in lower-case hexadecimal.
std::string TerminateEventName(pid_t pid);

// Starts the server program (absolute path) detached, without a shell. The pid, or -1.
pid_t StartServerProcess(const std::string& path, const std::vector<std::string>& args);

// How a server ended: its wait status when it was reaped here, or unknown (not our child).
struct ServerExit {
  bool known = false;
  int waitStatus = 0;
};

// True when the child `pid` has ended; it is reaped then (an unknown pid counts as ended). How it
// ended goes to *how when given.
bool ServerExited(pid_t pid, ServerExit* how = nullptr);

// Waits up to timeout_ms for the child to end (reaping it). True when it ended; how to *how.
bool WaitServerExit(pid_t pid, int timeout_ms, ServerExit* how = nullptr);

// "ended with exit code N", "ended with signal N", or "ended" when not known.
std::string DescribeServerExit(const ServerExit& how);

// Asks the server to stop: signals its stop event, or sends SIGTERM when the event does not exist
// (a server still starting up). False when neither reached it.
bool SignalServerStop(pid_t pid);

}  // namespace zb::service
