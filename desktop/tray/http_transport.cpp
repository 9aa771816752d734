/*
 * Answers the tray core's questions about the server: whether it runs, what it replies to a posted
 * form, and which token goes with an unplug. A failed exchange comes back as a Reply with ok false
 * and a text in error, while a good one fills body. The instance lock stands apart from these
 * requests.
 */
#include "desktop/tray/http_transport.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <fstream>

#include "desktop/open/manager_page.h"
#include "platform/tray_token.h"
#include "shell/http/exchange.h"
#include "shell/http/request_text.h"
#include "shell/http/server_port.h"

namespace zb::desktop {

bool IsProcessRunning(const std::string& name) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  while (const dirent* entry = readdir(proc)) {
    // Processes appear in /proc under their numbers; entries such as "meminfo" are passed over.
    if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
    std::ifstream comm(std::string("/proc/") + entry->d_name + "/comm");
    std::string line;
    // A process may end before its comm is read; getline then fails and the search goes on. Linux
    // cuts a program's name here to 15 characters, so a longer `name` finds no program.
    if (std::getline(comm, line) && line == name) {
      found = true;
      break;
    }
  }
  closedir(proc);
  return found;
}

bool HttpTrayTransport::ServerRunning() { return IsProcessRunning("zbnode"); }

TrayTransport::Reply HttpTrayTransport::Post(const std::string& body) {
  const int port = ManagerPort(iniPath_);
  client::ExchangeOptions options;
  options.connectTimeoutMs = 2000;
  options.receiveTimeoutMs = 5000;
  options.maxBody = 1024 * 1024;
  const std::string request =
      client::BuildFormRequest(client::Method::kPost, "/0/tray.cgi", client::HostText(port), body);
  client::ExchangeResult result = client::Exchange("127.0.0.1", port, request, options);
  Reply reply;
  reply.ok = result.Ok();
  if (reply.ok)
    reply.body = std::move(result.body);
  else
    reply.error = result.Describe(options);
  return reply;
}

std::string HttpTrayTransport::UnplugToken() { return platform::ReadTrayToken(); }

int TakeInstanceLock(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  // LOCK_NB makes a held lock fail at once instead of waiting. The lock goes with the descriptor,
  // not the file's existence, so a file left by an ended process does not block the next start.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace zb::desktop
