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
  std::strncpy(r.driverName, name.c_str(), DRIVER_NAME_SIZE - 1);
  r.systemPort = 7402;
  r.currentSystemPort = 7410;
  r.eventPort = 7403;
  return r;
}

std::string FakeServerPath() { return std::string(ZB_BINARY_DIR) + "/tests/nvlzbsvc_fake_server"; }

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

bool ProcessExists(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

bool Eventually(const std::function<bool()>& check, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return check();
}

}  // namespace zb::service::test
