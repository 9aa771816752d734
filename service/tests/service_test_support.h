// Helpers shared by the service tests: driver records, the stand-in server, reading its log.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "nvllink/nvllink.h"
#include "service/server_process.h"

namespace zb::service::test {

// A present record for `name` with the given SCSI port (which picks the stand-in's behaviour) and
// ports 7402 (system), 7410 (current), 7403 (event).
DriverRecord MakeRecord(const std::string& name, int scsiPort, unsigned extraFlags = 0);

// "<build>/tests/nvlzbsvc_fake_server".
std::string FakeServerPath();

// The lines of the stand-in's log, each split at blanks ("<pid> <six arguments>").
std::vector<std::vector<std::string>> ReadServerLog(const std::string& path);

// A start wait for the stand-in server whose outcome does not depend on the machine's speed: it
// waits (up to a minute) for the server's line in the log at `logPath`; a server on SCSI port 90
// is then waited for until it ends (it fails its start), any other counts as started at once.
std::function<bool(pid_t, int, ServerExit*)> StandInStartWait(const std::string& logPath);

// True when a process with this pid exists (a zombie counts).
bool ProcessExists(pid_t pid);

// Polls `check` every 10 ms up to timeout_ms.
bool Eventually(const std::function<bool()>& check, int timeout_ms = 60000);

}  // namespace zb::service::test

namespace zb::service::test {

// A stand-in for systemd's notify socket: a datagram socket bound at `path`.
class FakeServiceManager {
 public:
  explicit FakeServiceManager(const std::string& path);
  ~FakeServiceManager();
  bool Ok() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }
  // The next message, or "" after timeout_ms.
  std::string Next(int timeout_ms = 10000);
  // Reads messages until one contains `text` (returned) or the time runs out (""); every message
  // read is appended to *seen when given.
  std::string WaitFor(const std::string& text, int timeout_ms = 10000, std::vector<std::string>* seen = nullptr);

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace zb::service::test
