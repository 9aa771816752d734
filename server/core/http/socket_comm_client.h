// The TCP connection of the web server.
#pragma once

#include <atomic>
#include <string>

#include "server/core/http/comm_client.h"
#include "server/core/runtime/section_lock.h"

struct iovec;

namespace zb {

// SocketCommClient: owns one connected socket. Time-outs given as -1 mean the connection's own
// limits, which default to kDefaultIoTimeoutMs (120 s) for receiving and kDefaultSendTimeoutMs
// (10 s without progress) for sending, and can be changed with SetIoTimeouts; a deadline
// (SetDeadline) bounds every wait further:
//  - Receive/Peek with -1 wait at most the receive limit for data (an idle connection then answers
//    ResultCode::Timeout and its handler ends it);
//  - Send keeps sending the rest after a partial write until every byte went out; it gives up with
//    ResultCode::Timeout when the peer takes no byte for the send limit (-1) or the given number of
//    seconds, so a client that stops reading cannot hold the server.
// Sends never raise SIGPIPE. Used by one thread at a time; Close may come from any thread: it shuts
// the socket down (which wakes a blocked wait) and the descriptor itself is closed by the
// destructor, so a descriptor number is never reused while another thread still waits on it.
class SocketCommClient : public CommClient {
 public:
  static constexpr int kDefaultIoTimeoutMs = 120000;
  static constexpr int kDefaultSendTimeoutMs = 10000;

  // Takes ownership of the connected socket `fd`; `peerAddress` is the peer's dotted address.
  SocketCommClient(int fd, const std::string& peerAddress);
  ~SocketCommClient() override;

  // Sets the connection's own receive and send limits in milliseconds (values below 1 mean 1).
  // Call before the connection is used.
  void SetIoTimeouts(int receiveMs, int sendMs);

  int Peek(char* buffer, int length, int timeout) override;
  int Receive(char* buffer, int length, int timeout) override;
  int Send(const char* data, int length, int timeout) override;
  // One gathered write (sendmsg) of both parts, continued like Send after a partial write.
  int SendGathered(const char* head, int headLength, const char* body, int bodyLength, int timeout) override;
  bool IsConnected() override;
  int GetTimeouts(double* first, double* second) override;
  int Close() override;
  int OnBroken(int code) override;
  // "Socket Client(<peer address> : <socket in hexadecimal>)".
  std::string GetName() override;
  std::string GetPeerAddress() const override;
  // For a loopback peer the local user owning its socket (asked of the kernel once, when the
  // connection is made), else the base's answer.
  std::string OwnerGroup() const override;
  void SetDeadline(std::chrono::steady_clock::time_point when) override;

 private:
  // Sends every byte of `count` parts in order (the parts are advanced over what went out): the
  // results of Send for their total length.
  int SendParts(iovec* parts, int count, int timeout);
  // `timeoutMs` cut to what is left before the deadline (0 when it passed).
  int WithinDeadline(int timeoutMs) const;

  int ReceiveFlags(char* buffer, int length, int timeout, int flags);

  int socket_;
  std::atomic<int> connected_;
  std::string peerAddress_;
  std::string ownerGroup_;
  SectionLock closeLock_;
  int receiveTimeoutMs_ = kDefaultIoTimeoutMs;
  int sendTimeoutMs_ = kDefaultSendTimeoutMs;
  std::chrono::steady_clock::time_point deadline_ = NoDeadline();
  std::atomic<bool> sentSinceReceive_{false};  // a send came after the last receive
};

}  // namespace zb
