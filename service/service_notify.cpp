// Notify datagrams to the service manager.
#include "service/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>

namespace zb::service {

// Turns service states into systemd notify texts, sends each as one datagram from a socket opened
// just for it, and reads progress numbers back out of such a text. The notifier keeps nothing but
// the socket name, which does not change after construction, so sends from several threads share
// no changing state.
ServiceNotifier::ServiceNotifier(std::string socketName) : socket_(std::move(socketName)) {}

bool ServiceNotifier::Send(const std::string& message) const {
  if (socket_.empty()) return false;
  sockaddr_un addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The size check keeps one byte free for a path's terminator: sun_path has 108 bytes on Linux,
  // so 107 characters fit.
  if (socket_.size() >= sizeof addr.sun_path || (socket_[0] != '/' && socket_[0] != '@')) return false;
  std::memcpy(addr.sun_path, socket_.data(), socket_.size());
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket_.size());
  if (socket_[0] == '@') {
    addr.sun_path[0] = '\0';  // abstract name: no terminator counted
  } else {
    // A path counts its terminator, which the memset already put there. In an abstract name each
    // counted byte belongs to the name, so an extra one would address another socket.
    len += 1;
  }
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ssize_t n = sendto(fd, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr), len);
  close(fd);
  return n == static_cast<ssize_t>(message.size());
}

std::string StatusMessage(ServiceState state, uint32_t exitCode, uint32_t checkPoint, uint32_t waitHintMs) {
  char buf[160];
  switch (state) {
    case ServiceState::kRunning:
      return "READY=1\nSTATUS=Running";
    case ServiceState::kStopped:
      std::snprintf(buf, sizeof buf, "STATUS=Stopped, exit code %u", exitCode);
      return buf;
    case ServiceState::kStopPending:
    case ServiceState::kStartPending:
      break;
  }
  const bool stopping = state == ServiceState::kStopPending;
  std::snprintf(buf, sizeof buf, "%sSTATUS=%s pending, check point %u, wait hint %u ms",
                stopping ? "STOPPING=1\n" : "", stopping ? "Stop" : "Start", checkPoint, waitHintMs);
  std::string message = buf;
  if (waitHintMs > 0) message += "\nEXTEND_TIMEOUT_USEC=" + std::to_string(static_cast<uint64_t>(waitHintMs) * 1000);
  return message;
}

bool ParseStatusProgress(const std::string& statusText, uint32_t* checkPoint, uint32_t* waitHintMs) {
  size_t at = statusText.find("check point ");
  if (at == std::string::npos) return false;
  unsigned cp = 0, hint = 0;
  // Both numbers must be read before either output is written, so on failure the caller's values
  // stay untouched.
  if (std::sscanf(statusText.c_str() + at, "check point %u, wait hint %u ms", &cp, &hint) != 2) return false;
  *checkPoint = cp;
  *waitHintMs = hint;
  return true;
}

}  // namespace zb::service
