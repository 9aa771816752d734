#include "server/core/http/socket_comm_agent.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "server/core/http/socket_comm_client.h"

namespace zb {

namespace {

// Failures of accept that concern one connection or a passing shortage, not the listener.
bool IsTransientAcceptError(int err) {
  switch (err) {
    case EINTR:
    case EAGAIN:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case ETIMEDOUT:
      return true;
    default:
      return false;
  }
}

// A shortage of descriptors or memory does not end by retrying at once: pause a little.
bool IsShortage(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

}  // namespace

SocketCommAgent::SocketCommAgent(uint16_t port, bool remoteAccess)
    : port_(port),
      remoteAccess_(remoteAccess),
      clientReceiveMs_(SocketCommClient::kDefaultIoTimeoutMs),
      clientSendMs_(SocketCommClient::kDefaultSendTimeoutMs) {}

SocketCommAgent::~SocketCommAgent() {
  if (listening_) Close();
  SectionLockGuard guard(&closeLock_);
  if (socket_ >= 0) {
    ::close(socket_);
    socket_ = -1;
  }
}

void SocketCommAgent::SetClientTimeouts(int receiveMs, int sendMs) {
  clientReceiveMs_ = receiveMs;
  clientSendMs_ = sendMs;
}

int SocketCommAgent::Listen() {
  SectionLockGuard guard(&closeLock_);
  if (listening_) return 0;
  if (socket_ >= 0) {
    ::close(socket_);
    socket_ = -1;
  }
  // Non-blocking: Accept takes a waiting connection at once and polls only when none waits (the
  // accepted sockets do not inherit the flag).
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    WriteLog(kLogError, "bind error");
    return -1;
  }
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port_);
  addr.sin_addr.s_addr = remoteAccess_ ? htonl(INADDR_ANY) : htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    WriteLog(kLogError, "bind error");
    ::close(fd);
    return -1;
  }
  if (::listen(fd, kListenBacklog) != 0) {
    WriteLog(kLogError, "listen error");
    ::close(fd);
    return -1;
  }
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) == 0) boundPort_ = ntohs(bound.sin_port);
  socket_ = fd;
  listening_ = 1;
  WriteLog(kLogInformation, "Start listening port %d...", static_cast<int>(port_));
  return 0;
}

int SocketCommAgent::Accept(CommClient** client) {
  if (client == nullptr) return -1;
  *client = nullptr;
  int fd;
  {
    SectionLockGuard guard(&closeLock_);
    if (socket_ < 0 || !listening_) return -1;
    accepting_ = true;
    fd = socket_;
  }
  int conn = -1;
  sockaddr_in peer{};
  bool failed = false;
  while (listening_) {
    socklen_t len = sizeof peer;
    conn = ::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (conn >= 0) break;
    int err = errno;
    if (!listening_) break;
    if (err == EAGAIN || err == EWOULDBLOCK) {
      // None waiting: wait for one (Close's shutdown wakes this too).
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) {
        failed = true;
        break;
      }
      continue;
    }
    if (!IsTransientAcceptError(err)) {
      failed = true;
      break;
    }
    if (IsShortage(err)) {
      pollfd idle{fd, 0, 0};
      ::poll(&idle, 1, 100);  // the shutdown of Close still wakes this
    }
  }
  bool closedMeanwhile;
  {
    SectionLockGuard guard(&closeLock_);
    accepting_ = false;
    closedMeanwhile = !listening_;
    if (closedMeanwhile && socket_ >= 0) {
      // Close ran while this call waited: the descriptor is released here, after the last use.
      ::close(socket_);
      socket_ = -1;
    }
  }
  if (conn < 0 || closedMeanwhile) {
    if (conn >= 0) ::close(conn);
    if (failed && !closedMeanwhile) {
      WriteLog(kLogError, "SocketCommAgent::Accept failed");
      Close();
    }
    return -1;
  }
  int on = 1;
  ::setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  char text[INET_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  SocketCommClient* made = new (std::nothrow) SocketCommClient(conn, text);
  if (made == nullptr) {
    ::close(conn);  // memory shortage: drop this connection, keep listening
    return Accept(client);
  }
  made->SetIoTimeouts(clientReceiveMs_, clientSendMs_);
  made->SetLogger(GetLogger());
  *client = made;
  return 0;
}

int SocketCommAgent::Close() {
  {
    SectionLockGuard guard(&closeLock_);
    if (listening_) {
      listening_ = 0;
      ::shutdown(socket_, SHUT_RDWR);  // wakes a pending Accept
      if (!accepting_) {
        ::close(socket_);
        socket_ = -1;
      }
    }
  }
  WriteLog(kLogInformation, "SocketCommAgent closed.");
  return 0;
}

bool SocketCommAgent::IsListening() { return listening_ != 0; }

}  // namespace zb
