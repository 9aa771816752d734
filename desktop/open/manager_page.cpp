/*
 * Turns the port of the settings file into a local address and starts xdg-open on it. Callers
 * chain ManagerPort, ManagerUrl and Open themselves. Open searches for the opener afresh on each
 * call and reports false when there is none.
 */
#include "desktop/open/manager_page.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/spawn.h"
#include "shell/http/server_port.h"

namespace zb::desktop {

std::string ManagerUrl(int port) {
  if (port < 1 || port > 65535) port = kDefaultWebPort;
  return "http://localhost:" + std::to_string(port) + "/";
}

int ManagerPort(const std::string& iniPath) { return client::ReadServerPort(iniPath, kDefaultWebPort); }

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // For "/usr/bin:/bin", 13 characters long, start goes 0, 9, 14; the last exceeds the size and
  // ends the search.
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string dir = folders.substr(start, end - start);
    if (!dir.empty() && dir[0] == '/') {
      const std::string candidate = dir + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return "";
}

bool XdgOpenBrowser::Open(const std::string& url) {
  const std::string opener = FindOnPath("xdg-open");
  if (opener.empty()) return false;
  // The opener is not awaited; let the system reap it.
  signal(SIGCHLD, SIG_IGN);
  return platform::StartProgram(opener, {url}) > 0;
}

}  // namespace zb::desktop
