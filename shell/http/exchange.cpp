/*
 * Sends one request to an IPv4 server over TCP and collects the whole answer, reporting each
 * failure as an ExchangeResult that Describe turns into text. The socket does not block, so
 * connecting, sending and receiving wait in WaitFor, where time-out, deadline and cancelling are
 * decided. The time-outs apply to single waits, while the deadline covers the whole exchange. Body
 * and header sizes are limited by the options.
 */
#include "shell/http/exchange.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "shell/http/response_head.h"

namespace zb::client {
namespace {

// Owns a socket descriptor.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  // Closes the descriptor on every return path of ExchangeAt; a failed socket() leaves -1, which
  // is skipped.
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

bool HasDeadline(const ExchangeOptions& options) {
  // A default-constructed time point stands for "no deadline".
  return options.deadline != std::chrono::steady_clock::time_point{};
}

// Waits for `events` on fd. 1 ready, 0 time-out, -1 error (errno), -2 cancelled, -3 the deadline
// passed.
int WaitFor(int fd, short events, int timeoutMs, const ExchangeOptions& options) {
  for (;;) {
    int wait = timeoutMs;
    bool deadlineFirst = false;
    if (HasDeadline(options)) {
      // Worked out again in each round, so interruptions cannot push the deadline back. Less than
      // a millisecond left is cut to 0 and counts as passed.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(options.deadline -
                                                                              std::chrono::steady_clock::now());
      if (left.count() <= 0) return -3;
      // The shorter limit decides both the wait and its meaning: with a time-out of 5000 ms and
      // 1200 ms left, poll waits 1200 ms and an empty result is reported as -3, not 0.
      if (left.count() < wait) {
        wait = static_cast<int>(left.count());
        deadlineFirst = true;
      }
    }
    pollfd p{fd, events, 0};
    int n = poll(&p, 1, wait);
    // poll also wakes for errors and hang-ups that were not asked for, so 1 only means that the
    // next socket call will not block; that call reports the failure.
    if (n > 0) return 1;
    if (n == 0) return deadlineFirst ? -3 : 0;
    if (errno != EINTR) return -1;
    // The callback is asked only after an interrupted wait, so cancelling needs a signal to wake
    // poll.
    if (options.cancelled && options.cancelled()) return -2;
    // Interrupted by a signal that does not end the exchange: wait again with the full time-out.
  }
}

ExchangeResult Fail(ExchangeError error, int sysError = 0) {
  ExchangeResult r;
  r.error = error;
  r.sysError = sysError;
  return r;
}

// Everything not listed becomes kReceive, which suits only the receiving loop. Connect and the
// sending loop therefore pass just -2 and -3 and name their other failures themselves.
ExchangeError WaitError(int w) {
  return w == -3   ? ExchangeError::kDeadline
         : w == -2 ? ExchangeError::kCancelled
         : w == 0  ? ExchangeError::kTimeout
                   : ExchangeError::kReceive;
}

int Connect(int fd, const sockaddr_in& addr, const ExchangeOptions& options, ExchangeError* error) {
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return 0;
  // In both cases the connection attempt goes on in the background, so it is waited for and not
  // started again.
  if (errno != EINPROGRESS && errno != EINTR) {
    *error = ExchangeError::kConnect;
    return errno;
  }
  int w = WaitFor(fd, POLLOUT, options.connectTimeoutMs, options);
  if (w == -2 || w == -3) {
    *error = WaitError(w);
    return w == -2 ? EINTR : ETIMEDOUT;
  }
  if (w != 1) {
    *error = ExchangeError::kConnect;
    return w == 0 ? ETIMEDOUT : errno;
  }
  // Writable means that the attempt is over, not that it succeeded; SO_ERROR holds the outcome,
  // for example ECONNREFUSED. On success *error is left untouched, so the caller must set it to
  // kNone beforehand.
  int soError = 0;
  socklen_t len = sizeof soError;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
  if (soError != 0) *error = ExchangeError::kConnect;
  return soError;
}

}  // namespace

std::string ExchangeResult::Describe(const ExchangeOptions& options) const {
  char text[200];
  switch (error) {
    case ExchangeError::kNone:
      return "";
    case ExchangeError::kConnect:
      return "Can not connect to server " + address + (sysError != 0 ? std::string(" (") + strerror(sysError) + ")" : "") +
             ", please check nvlsvc !\n";
    case ExchangeError::kSend:
      return "send()   failed\n";
    case ExchangeError::kTimeout:
      // Rounded up to whole seconds: 1500 ms is shown as 2 s and 1000 ms as 1 s.
      snprintf(text, sizeof text, "\nReceived Error: no answer from the server within %d s\n",
               (options.receiveTimeoutMs + 999) / 1000);
      return text;
    case ExchangeError::kReceive:
      snprintf(text, sizeof text, "\nReceived Error: %d (%s)\n", sysError, strerror(sysError));
      return text;
    case ExchangeError::kClosedEarly:
      return "\nReceived Error: the server closed the connection before the whole answer\n";
    case ExchangeError::kTooLarge:
      snprintf(text, sizeof text, "\nReceived Error: the answer is larger than %zu bytes\n", options.maxBody);
      return text;
    case ExchangeError::kBadHeader:
      return "\nReceived Error: the answer is not a valid HTTP response\n";
    case ExchangeError::kHttpStatus:
      snprintf(text, sizeof text, "\nReceived Error: the server answered with HTTP status %d\n", status);
      return text;
    case ExchangeError::kCancelled:
      return "\nInterrupted.\n";
    case ExchangeError::kDeadline:
      return "\nReceived Error: no whole answer from the server in the time allowed\n";
  }
  return "";
}

namespace {

ExchangeResult ExchangeAt(const std::string& host, int port, const std::string& request,
                          const ExchangeOptions& options) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // The range check also covers the narrowing cast above, which would turn port 65537 into 1.
  // inet_pton takes dotted addresses only, so a host name ends here with EINVAL.
  if (port <= 0 || port > 65535 || inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    return Fail(ExchangeError::kConnect, EINVAL);
  }
  if (HasDeadline(options) && std::chrono::steady_clock::now() >= options.deadline) {
    return Fail(ExchangeError::kDeadline, ETIMEDOUT);
  }
  Socket sock(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (sock.fd() < 0) return Fail(ExchangeError::kConnect, errno);
  ExchangeError error = ExchangeError::kNone;
  int err = Connect(sock.fd(), addr, options, &error);
  if (error != ExchangeError::kNone) return Fail(error, err);

  // The whole request, then the end of our sending side.
  size_t sent = 0;
  while (sent < request.size()) {
    // Without MSG_NOSIGNAL a connection closed by the server would raise SIGPIPE, which by default
    // ends the process; this way send fails with EPIPE.
    ssize_t n = send(sock.fd(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Fail(ExchangeError::kSend, errno);
    int w = WaitFor(sock.fd(), POLLOUT, options.receiveTimeoutMs, options);
    if (w == -2 || w == -3) return Fail(WaitError(w));
    if (w != 1) return Fail(ExchangeError::kSend, w == 0 ? ETIMEDOUT : errno);
  }
  // Tells the server that no more of the request follows; receiving still works.
  if (shutdown(sock.fd(), SHUT_WR) != 0) return Fail(ExchangeError::kSend, errno);

  std::string data;
  size_t headEnd = std::string::npos;  // offset of the body
  ResponseHead head;
  char buf[16384];
  for (;;) {
    // With a known length the loop ends as soon as the body is complete, without waiting for the
    // server to close. A length of 0 ends it right after the head.
    if (headEnd != std::string::npos && head.hasLength && data.size() - headEnd >= head.length) break;
    ssize_t n = recv(sock.fd(), buf, sizeof buf, 0);
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Fail(ExchangeError::kReceive, errno);
      if (errno == EINTR && options.cancelled && options.cancelled()) return Fail(ExchangeError::kCancelled);
      int w = WaitFor(sock.fd(), POLLIN, options.receiveTimeoutMs, options);
      if (w != 1) return Fail(WaitError(w), w == 0 ? ETIMEDOUT : errno);
      continue;
    }
    if (n == 0) {
      // A complete body of known length has already left the loop above, so a close seen here cuts
      // the answer short.
      if (headEnd == std::string::npos || head.hasLength) return Fail(ExchangeError::kClosedEarly);
      break;  // no length: the body ends with the connection
    }
    data.append(buf, static_cast<size_t>(n));
    if (headEnd == std::string::npos) {
      // Searched from the start of the data each time, so a blank line split between two reads is
      // found. The earlier of the two forms wins, which keeps a "\n\n" inside the body from being
      // taken for the end of the head.
      size_t crlf = data.find("\r\n\r\n");
      size_t lf = data.find("\n\n");
      size_t end = std::string::npos;
      size_t sep = 0;
      if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf)) {
        end = crlf;
        sep = 4;
      } else if (lf != std::string::npos) {
        end = lf;
        sep = 2;
      }
      if (end == std::string::npos) {
        if (data.size() > options.maxHeader) return Fail(ExchangeError::kTooLarge);
        continue;
      }
      // The limit is needed again here, because a long head may arrive together with its end.
      if (end > options.maxHeader) return Fail(ExchangeError::kTooLarge);
      // Chunked answers are refused because the body below is taken as raw bytes, chunk sizes
      // included.
      if (!ParseResponseHead(data.substr(0, end), &head) || head.chunked) {
        return Fail(ExchangeError::kBadHeader);
      }
      // A declared length over the limit is refused before the rest of the body is read.
      if (head.hasLength && head.length > options.maxBody) {
        ExchangeResult r = Fail(ExchangeError::kTooLarge);
        r.status = head.status;
        return r;
      }
      headEnd = end + sep;
    }
    // Without a length the size is known only as data arrives, so it is tested after each read.
    if (!head.hasLength && data.size() - headEnd > options.maxBody) {
      ExchangeResult r = Fail(ExchangeError::kTooLarge);
      r.status = head.status;
      return r;
    }
  }
  ExchangeResult r;
  r.status = head.status;
  // Bytes received beyond the declared length are cut off.
  r.body = data.substr(headEnd, head.hasLength ? head.length : std::string::npos);
  // The body is kept with any other status, so the caller can still use what the server sent.
  if (head.status != 200) r.error = ExchangeError::kHttpStatus;
  return r;
}

}  // namespace

ExchangeResult Exchange(const std::string& host, int port, const std::string& request,
                        const ExchangeOptions& options) {
  ExchangeResult r = ExchangeAt(host, port, request, options);
  // Set on success and failure alike, since Describe names the address when connecting failed.
  r.address = host + ":" + std::to_string(port);
  return r;
}

}  // namespace zb::client
