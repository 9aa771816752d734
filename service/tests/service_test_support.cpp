#include "service/tests/service_test_support.h"

#include <errno.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace zb::service::test {

DriverRecord MakeRecord(const std::string& name, int scsiPort, unsigned extraFlags) {
  DriverRecord r;
  std::memset(&r, 0, sizeof r);
  r.flags = DRIVER_FLAG_PRESENT | extraFlags;
  r.scsiPort = scsiPort;
  // The record is zeroed and the last byte is left alone, so a name that is too long is cut but
  // still terminated.
  std::strncpy(r.driverName, name.c_str(), DRIVER_NAME_SIZE - 1);
  r.systemPort = 7402;
  // Differs from systemPort so that a test can tell which one reaches the server. Records share
  // these ports, so two servers at once need ports of their own.
  r.currentSystemPort = 7410;
  r.eventPort = 7403;
  return r;
}

std::string FakeServerPath() { return std::string(ZB_BINARY_DIR) + "/tests/nvlzbsvc_fake_server"; }

// A file that does not exist yet gives an empty list, so callers can poll before the first start.
std::vector<std::vector<std::string>> ReadServerLog(const std::string& path) {
  std::vector<std::vector<std::string>> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    std::string w;
    while (words >> w) fields.push_back(w);
    lines.push_back(fields);
  }
  return lines;
}

// True means the server ended during its start, false that it counts as started. The unnamed int,
// the configured wait, is unused.
std::function<bool(pid_t, int, ServerExit*)> StandInStartWait(const std::string& logPath) {
  return [logPath](pid_t pid, int, ServerExit* how) {
    const std::string id = std::to_string(pid);
    std::string port;
    Eventually([&] {
      for (const auto& line : ReadServerLog(logPath)) {
        if (line.size() > 1 && line[0] == id) port = line[1];
      }
      return !port.empty();
    }, 60000);
    // A server that never logged its start has ended before it could: wait for that end too.
    if (port.empty() || port == "90") return WaitServerExit(pid, 60000, how);
    return false;
  };
}

// Signal 0 only checks. A zombie still exists, so false also proves the reaping. Zero and negative
// values would address process groups.
bool ProcessExists(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

bool Eventually(const std::function<bool()>& check, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look, for a condition that came true during the final sleep.
  return check();
}

}  // namespace zb::service::test

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace zb::service::test {

FakeServiceManager::FakeServiceManager(const std::string& path) : path_(path) {
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd_);
    // poll ignores a negative descriptor, so Next then just times out with "".
    fd_ = -1;
  }
}

FakeServiceManager::~FakeServiceManager() {
  if (fd_ >= 0) close(fd_);
  unlink(path_.c_str());
}

std::string FakeServiceManager::Next(int timeout_ms) {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return "";
  char buf[4096];
  ssize_t n = recv(fd_, buf, sizeof buf, 0);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string FakeServiceManager::WaitFor(const std::string& text, int timeout_ms, std::vector<std::string>* seen) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Recomputed for each message, so unrelated ones cannot extend the deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return "";
    std::string m = Next(static_cast<int>(left));
    if (m.empty()) return "";
    if (seen != nullptr) seen->push_back(m);
    if (m.find(text) != std::string::npos) return m;
  }
}

}  // namespace zb::service::test
