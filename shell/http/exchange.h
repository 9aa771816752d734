// One request and its answer over a new TCP connection to the management server.
//
// The client connects (with a time-out), sends the whole request, shuts down its sending side and
// reads the answer as HTTP: the header up to the empty line, then the body by its Content-Length
// (or up to the server's close when there is none). The body has a size cap; an answer above it,
// a silence longer than the receive time-out, a close before the announced end, a header that is
// not HTTP and a status other than 200 are each reported as their own error, never as an empty or
// partial answer. Blocking; one exchange per call; any thread may call it (nothing is shared).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace zb::client {

struct ExchangeOptions {
  int connectTimeoutMs = 5000;
  // Longest silence while sending or receiving.
  int receiveTimeoutMs = 30000;
  size_t maxHeader = 16 * 1024;
  size_t maxBody = 4 * 1024 * 1024;
  // Asked whenever a wait is interrupted by a signal; true ends the exchange with kCancelled.
  std::function<bool()> cancelled;
  // When set, no wait (connect, send, receive) lasts past this point: the exchange ends with
  // kDeadline. Several exchanges sharing one deadline are bounded together.
  std::chrono::steady_clock::time_point deadline{};
};

enum class ExchangeError {
  kNone,
  kConnect,      // no connection (refused, unreachable, time-out, bad address)
  kSend,         // the request could not be sent
  kTimeout,      // the server stayed silent longer than receiveTimeoutMs
  kReceive,      // a receive failed (sysError tells why)
  kClosedEarly,  // the server closed before the end of the header or of the announced body
  kTooLarge,     // the header or the body is larger than its cap
  kBadHeader,    // the answer does not start with a valid HTTP/1.x header
  kHttpStatus,   // a status other than 200 (status and body are kept)
  kCancelled,    // options.cancelled() said so
  kDeadline,     // options.deadline passed before the whole answer came
};

struct ExchangeResult {
  ExchangeError error = ExchangeError::kNone;
  int sysError = 0;   // errno of a failed system call, else 0
  int status = 0;     // the HTTP status, once a header was read
  std::string body;   // the whole body (only when error is kNone or kHttpStatus)
  std::string address;  // "host:port" as tried

  bool Ok() const { return error == ExchangeError::kNone; }
  // The text the client prints for this failure ("" for kNone).
  std::string Describe(const ExchangeOptions& options) const;
};

// Sends `request` to host:port (host an IPv4 address in dotted form) and reads the answer.
ExchangeResult Exchange(const std::string& host, int port, const std::string& request,
                        const ExchangeOptions& options);

}  // namespace zb::client
