#include "server/core/http/socket_comm_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>

#include "platform/socket_peer_owner.h"
#include "server/core/runtime/result_code.h"

namespace zb {

namespace {

// Waits until `fd` has one of `events` or `timeoutMs` passed (-1: no limit). Returns 1 when ready,
// 0 on time-out, -1 on failure. Restarts after signals with the remaining time.
int WaitReady(int fd, short events, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    int wait = timeoutMs;
    if (timeoutMs >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, wait);
    if (n > 0) return 1;  // ready, or hung up / failed: the following call reports which
    if (n == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

int SecondsToMs(int seconds, int fallbackMs) {
  if (seconds < 0) return fallbackMs;
  if (seconds > 24 * 3600) seconds = 24 * 3600;
  return seconds * 1000;
}

}  // namespace

SocketCommClient::SocketCommClient(int fd, const std::string& peerAddress)
    : socket_(fd), connected_(1), peerAddress_(peerAddress), ownerGroup_(CommClient::AddressGroup(peerAddress)) {
  if (ownerGroup_ == "loopback" && fd >= 0) {
    const long uid = zb::platform::LoopbackPeerUid(fd);
    if (uid >= 0) ownerGroup_ = "local user " + std::to_string(uid);
  }
}

std::string SocketCommClient::OwnerGroup() const { return ownerGroup_; }

SocketCommClient::~SocketCommClient() {
  Close();
  if (socket_ >= 0) {
    ::close(socket_);
    socket_ = -1;
  }
}

void SocketCommClient::SetIoTimeouts(int receiveMs, int sendMs) {
  receiveTimeoutMs_ = receiveMs < 1 ? 1 : receiveMs;
  sendTimeoutMs_ = sendMs < 1 ? 1 : sendMs;
}

int SocketCommClient::ReceiveFlags(char* buffer, int length, int timeout, int flags) {
  if (!connected_) return 0;
  if (buffer == nullptr || length <= 0) return AsResult(ResultCode::NotFound);
  // Bytes already there (a new connection's request, the rest of one) are taken at once; after an
  // answer the peer's next request seldom is, so that wait comes first.
  bool wait = sentSinceReceive_.exchange(false);
  bool waited = false;
  for (;;) {
    if (wait) {
      int ready = WaitReady(socket_, POLLIN, WithinDeadline(SecondsToMs(timeout, receiveTimeoutMs_)));
      if (ready == 0) return AsResult(ResultCode::Timeout);
      if (ready < 0) return AsResult(ResultCode::NotFound);
      wait = false;
      waited = true;
    }
    ssize_t n = ::recv(socket_, buffer, static_cast<size_t>(length), flags | MSG_DONTWAIT);
    if (n > 0) return static_cast<int>(n);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !waited) {
      wait = true;
      continue;
    }
    // 0: the peer closed the connection (or Close shut it down); <0: receiving failed.
    return AsResult(ResultCode::NotFound);
  }
}

int SocketCommClient::Peek(char* buffer, int length, int timeout) {
  return ReceiveFlags(buffer, length, timeout, MSG_PEEK);
}

int SocketCommClient::Receive(char* buffer, int length, int timeout) {
  return ReceiveFlags(buffer, length, timeout, 0);
}

int SocketCommClient::Send(const char* data, int length, int timeout) {
  if (!connected_) return 0;
  if (length <= 0) return length == 0 ? 0 : -1;
  if (data == nullptr) return -1;
  iovec part{const_cast<char*>(data), static_cast<size_t>(length)};
  return SendParts(&part, 1, timeout);
}

int SocketCommClient::SendGathered(const char* head, int headLength, const char* body, int bodyLength, int timeout) {
  if (!connected_) return 0;
  if (headLength < 0 || bodyLength < 0 || headLength > INT_MAX - bodyLength) return -1;
  if ((headLength > 0 && head == nullptr) || (bodyLength > 0 && body == nullptr)) return -1;
  iovec parts[2] = {{const_cast<char*>(head), static_cast<size_t>(headLength)},
                    {const_cast<char*>(body), static_cast<size_t>(bodyLength)}};
  return parts[0].iov_len + parts[1].iov_len == 0 ? 0 : SendParts(parts, 2, timeout);
}

int SocketCommClient::SendParts(iovec* parts, int count, int timeout) {
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += parts[i].iov_len;
  const int stallMs = SecondsToMs(timeout, sendTimeoutMs_);
  size_t sent = 0;
  int first = 0;  // the first part with bytes left
  bool mayWrite = true;  // the first write is tried at once; later ones wait for room first
  sentSinceReceive_ = true;
  while (sent < total) {
    while (first < count && parts[first].iov_len == 0) ++first;
    if (!mayWrite) {
      int ready = WaitReady(socket_, POLLOUT, WithinDeadline(stallMs));
      if (ready == 0) return AsResult(ResultCode::Timeout);
      if (ready < 0) return AsResult(ResultCode::NotFound);
    }
    mayWrite = false;
    if (!connected_) return -1;
    msghdr message{};
    message.msg_iov = parts + first;
    message.msg_iovlen = static_cast<size_t>(count - first);
    ssize_t n = ::sendmsg(socket_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      // Steps over what went out: whole parts, then into the part where the write stopped.
      size_t left = static_cast<size_t>(n);
      while (left > 0 && first < count) {
        const size_t take = left < parts[first].iov_len ? left : parts[first].iov_len;
        parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + take;
        parts[first].iov_len -= take;
        left -= take;
        if (parts[first].iov_len == 0) ++first;
      }
      continue;  // a part written: the socket's buffer is full, wait for room
    }
    if (n < 0 && errno == EINTR) {
      mayWrite = true;
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    return -1;
  }
  return static_cast<int>(total);
}

bool SocketCommClient::IsConnected() { return connected_ != 0; }

int SocketCommClient::GetTimeouts(double* first, double* second) {
  if (first != nullptr) *first = 2000.0;
  if (second != nullptr) *second = 1000.0;
  return 0;
}

int SocketCommClient::Close() {
  SectionLockGuard guard(&closeLock_);
  if (connected_) {
    // Shutting down wakes a wait of the connection's own thread; the descriptor stays open until
    // the destructor so that its number cannot be reused under that thread.
    ::shutdown(socket_, SHUT_RDWR);
    connected_ = 0;
  }
  return 0;
}

int SocketCommClient::OnBroken(int code) {
  Close();
  WriteLog(kLogError, "%s Broken with error code %x", GetName().c_str(), static_cast<unsigned>(code));
  return code;
}

std::string SocketCommClient::GetName() {
  char name[128];
  std::snprintf(name, sizeof name, "Socket Client(%s : %x)", peerAddress_.c_str(), static_cast<unsigned>(socket_));
  return name;
}

std::string SocketCommClient::GetPeerAddress() const { return peerAddress_; }

void SocketCommClient::SetDeadline(std::chrono::steady_clock::time_point when) { deadline_ = when; }

int SocketCommClient::WithinDeadline(int timeoutMs) const {
  if (deadline_ == NoDeadline()) return timeoutMs;
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now()).count();
  if (left <= 0) return 0;
  if (timeoutMs < 0 || left < timeoutMs) return static_cast<int>(left);
  return timeoutMs;
}

}  // namespace zb
