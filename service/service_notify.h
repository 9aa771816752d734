// Status reports to the service manager: systemd's notify datagrams on $NOTIFY_SOCKET.
//
// ServiceNotifier sends one datagram per message to the socket named when it was made (a path, or
// an abstract name written with a leading '@'). Without a socket every message is dropped (the
// program does not run as a service, or runs with -test). Thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace zb::service {

class ServiceNotifier {
 public:
  // `socketName`: the value of NOTIFY_SOCKET; empty drops every message.
  explicit ServiceNotifier(std::string socketName = "");
  ServiceNotifier(const ServiceNotifier&) = delete;
  ServiceNotifier& operator=(const ServiceNotifier&) = delete;

  bool Active() const { return !socket_.empty(); }
  // Sends `message` ("KEY=value" lines) as one datagram. False when dropped or not sent.
  bool Send(const std::string& message) const;

 private:
  std::string socket_;
};

// The service states the status reports name.
enum class ServiceState { kStopped, kStartPending, kStopPending, kRunning };

// A status report (state, exit code, check point, wait hint) as a notify message:
//   running       "READY=1\nSTATUS=Running"
//   stop pending  "STOPPING=1\nSTATUS=Stop pending, check point C, wait hint W ms"
//                 plus "\nEXTEND_TIMEOUT_USEC=<W * 1000>" when W > 0
//   start pending "STATUS=Start pending, check point C, wait hint W ms" (plus the extension)
//   stopped       "STATUS=Stopped, exit code E"
std::string StatusMessage(ServiceState state, uint32_t exitCode, uint32_t checkPoint, uint32_t waitHintMs);

// Reads the check point and wait hint back from a status text as StatusMessage writes it. False
// when the text holds none.
bool ParseStatusProgress(const std::string& statusText, uint32_t* checkPoint, uint32_t* waitHintMs);

}  // namespace zb::service
