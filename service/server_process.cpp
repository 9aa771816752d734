// Server processes: command line, stop event, reaping.
#include "service/server_process.h"

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/named_event.h"
#include "platform/spawn.h"

namespace zb::service {

std::vector<std::string> ServerArguments(const DriverRecord& record, const ConnectionOptions& options) {
  // strnlen keeps the read inside the field when the name fills it without a zero.
  const std::string name(record.driverName, strnlen(record.driverName, DRIVER_NAME_SIZE));
  return {std::to_string(record.scsiPort),
          (record.flags & DRIVER_FLAG_OLD_INTERFACE) ? "old" : "new",
          std::to_string(record.currentSystemPort),
          std::to_string(record.eventPort),
          std::to_string(static_cast<int>(options.remoteAccess)),
          name};
}

std::string TerminateEventName(pid_t pid) {
  char buf[64];
  // Pid 4660 gives the suffix 1234.
  std::snprintf(buf, sizeof buf, "nvlzb_terminate_node_%x", static_cast<unsigned>(pid));
  return buf;
}

pid_t StartServerProcess(const std::string& path, const std::vector<std::string>& args) {
  return zb::platform::StartProgram(path, args);
}

bool ServerExited(pid_t pid, ServerExit* how) {
  if (how != nullptr) *how = ServerExit{};
  // Handled before waitpid, where 0 or a negative pid would select a whole group of children and
  // could reap the wrong one.
  if (pid <= 0) return true;
  int status = 0;
  for (;;) {
    // Never blocks. The status can be collected once only: asking again about a reaped pid returns
    // true with `known` false.
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == 0) return false;
    if (r == pid) {
      if (how != nullptr) *how = ServerExit{true, status};
      return true;
    }
    if (errno != EINTR) return true;  // not (or no longer) our child
  }
}

std::string DescribeServerExit(const ServerExit& how) {
  // `known` is tested first because the default wait status 0 would otherwise read as exit code 0.
  if (how.known && WIFEXITED(how.waitStatus)) return "ended with exit code " + std::to_string(WEXITSTATUS(how.waitStatus));
  if (how.known && WIFSIGNALED(how.waitStatus)) return "ended with signal " + std::to_string(WTERMSIG(how.waitStatus));
  return "ended";
}

// Polls with pauses of 1, 2, 4, 8, 16 and then 20 ms, the last one cut to the time left. The check
// precedes the deadline test, so a zero or negative timeout still looks once and reaps a server
// that has ended.
bool WaitServerExit(pid_t pid, int timeout_ms, ServerExit* how) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (ServerExited(pid, how)) return true;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

bool SignalServerStop(pid_t pid) {
  // kill with 0 or a negative pid would address a process group or nearly every process, so such
  // values stop here.
  if (pid <= 0) return false;
  if (zb::platform::SignalNamedEvent(TerminateEventName(pid))) return true;
  return kill(pid, SIGTERM) == 0;
}

}  // namespace zb::service
