/*
 * Finds the port by trying two keys of the settings file in order and falling back to the caller's
 * default. The warning comes from a separate test open and does not change which port is returned.
 */
#include "shell/http/server_port.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/folders.h"
#include "platform/profile.h"

namespace zb::client {
namespace {

// The port in `text`, or 0 when it is not a number from 1 to 65535.
int PortValue(const std::string& text) {
  size_t b = text.find_first_not_of(" \t");
  if (b == std::string::npos) return 0;
  size_t e = text.find_last_not_of(" \t");
  std::string digits = text.substr(b, e - b + 1);
  // Five digits at most keep stoi from overflowing; 70000 still passes here and is refused by the
  // range check below.
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  int port = std::stoi(digits);
  return port >= 1 && port <= 65535 ? port : 0;
}

}  // namespace

std::string DefaultSettingsFile() { return zb::platform::ConnectionSettingsFile(); }

int ReadServerPort(const std::string& iniPath, int defaultPort, std::string* warning) {
  if (warning != nullptr) {
    warning->clear();
    // O_NONBLOCK keeps the open from hanging if the path is a FIFO. A missing file (ENOENT) is a
    // normal case and gives no warning.
    const int fd = ::open(iniPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
      ::close(fd);
    } else if (errno != ENOENT) {
      *warning = "Warning: " + iniPath + " cannot be read (" + std::strerror(errno) + "): the server is looked for on port " +
                 std::to_string(defaultPort) + ".\n";
    }
  }
  for (const char* key : {"Current System Port", "System Port"}) {
    int port = PortValue(zb::platform::ProfileGetString("Connection Options", key, "", iniPath));
    // An unusable value counts as absent, so a bad first key still lets the second one decide.
    if (port != 0) return port;
  }
  return defaultPort;
}

std::string HostText(int port) { return "127.0.0.1:" + std::to_string(port); }

}  // namespace zb::client
