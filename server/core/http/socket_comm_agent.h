// The TCP listener of the web server.
#pragma once

#include <atomic>
#include <cstdint>

#include "server/core/http/comm_agent.h"
#include "server/core/runtime/section_lock.h"

namespace zb {

// SocketCommAgent: listens on 127.0.0.1 (or on every interface when remote access is on) at the
// given port and hands out SocketCommClient connections. Accept survives transient failures of a
// single connection (a client that reset before it was taken, descriptor or memory shortage,
// interruptions) and returns -1 only when the listener was closed or itself failed. Threads as
// CommAgent; Close shuts the listening socket down (which wakes a pending Accept) and the
// descriptor is closed as soon as no Accept uses it any more.
class SocketCommAgent : public CommAgent {
 public:
  // Connections the system queues for Accept (bursts of clients wait there, not in SYN retries).
  static constexpr int kListenBacklog = 128;

  SocketCommAgent(uint16_t port, bool remoteAccess);
  ~SocketCommAgent() override;

  // Creates, binds and listens (backlog kListenBacklog). Logs "bind error" or "listen error" and returns -1 on
  // failure; logs "Start listening port <port>..." and returns 0 on success.
  int Listen() override;
  int Accept(CommClient** client) override;
  // Logs "SocketCommAgent closed." every time; stops listening the first time.
  int Close() override;
  bool IsListening() override;

  // The port actually bound (the configured one, or the one the system chose for port 0); 0 before
  // Listen succeeded.
  uint16_t GetBoundPort() const { return boundPort_.load(); }
  // Receive and send limits in milliseconds given to every accepted connection (see
  // SocketCommClient::SetIoTimeouts). Call before Accept.
  void SetClientTimeouts(int receiveMs, int sendMs);

 private:
  int socket_ = -1;
  uint16_t port_;
  bool remoteAccess_;
  std::atomic<int> listening_{0};
  SectionLock closeLock_;
  bool accepting_ GUARDED_BY(closeLock_) = false;  // an Accept is using socket_ (guarded by closeLock_)
  std::atomic<uint16_t> boundPort_{0};  // set by Listen, read by any thread
  int clientReceiveMs_;
  int clientSendMs_;
};

}  // namespace zb
