/*
 * Exchanges HTTP messages with a server over one TCP socket, with a limit on each wait. Bytes
 * enter through Fill, which appends them to buffer_; ReadResponse and ReadUntilClose then cut
 * their results out of that buffer. The reading and sending loops turn their time-out into one
 * deadline and hand Remaining to each poll, so many small waits cannot add up past it. Connect has
 * to succeed before anything can be sent or read, and HttpExchange runs the whole sequence for a
 * single request.
 */
#include "tests/support/http_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace zb::test {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative time-out as "wait for ever"; with 0 it checks once
// and returns, so data that is already there is still picked up after the deadline.
int Remaining(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Parses the header text into out; false when the status line is not HTTP.
bool ParseHead(const std::string& head, HttpResponse* out) {
  size_t eol = head.find("\r\n");
  out->statusLine = head.substr(0, eol);
  if (out->statusLine.compare(0, 5, "HTTP/") != 0) return false;
  size_t sp = out->statusLine.find(' ');
  if (sp == std::string::npos) return false;
  // For "HTTP/1.0 404 Not Found" sp is 8, atoi reads from index 9 and stops at the next blank,
  // giving 404; sp2 is 12 and the reason becomes "Not Found".
  out->status = std::atoi(out->statusLine.c_str() + sp + 1);
  size_t sp2 = out->statusLine.find(' ', sp + 1);
  out->reason = sp2 == std::string::npos ? "" : out->statusLine.substr(sp2 + 1);
  size_t pos = eol + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    // At the empty line that closes the header the next CRLF stands right at pos, which ends the
    // loop.
    if (end == std::string::npos || end == pos) break;
    std::string line = head.substr(pos, end - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      size_t v = colon + 1;
      while (v < line.size() && line[v] == ' ') ++v;
      out->headers.emplace_back(line.substr(0, colon), line.substr(v));
    }
    pos = end + 2;
  }
  return true;
}

}  // namespace

std::string HttpResponse::Header(const std::string& name, bool* found) const {
  for (const auto& h : headers) {
    if (h.first == name) {
      if (found) *found = true;
      return h.second;
    }
  }
  if (found) *found = false;
  return "";
}

HttpConnection::~HttpConnection() { Close(); }

// The buffer goes with the descriptor, or the next connection's first answer would begin with
// leftovers of this one. A second call finds fd_ at -1 and closes nothing.
void HttpConnection::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  buffer_.clear();
}

bool HttpConnection::Connect(int port, int timeout_ms, const char* address) {
  Close();
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address, &addr.sin_addr) != 1) {
    Close();
    return false;
  }
  // Non-blocking only while connecting, so that poll can bound the wait; the old flags come back
  // once the connection stands.
  int flags = fcntl(fd_, F_GETFL);
  fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  int rc = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{fd_, POLLOUT, 0};
    if (poll(&p, 1, timeout_ms) == 1) {
      int err = 0;
      socklen_t len = sizeof err;
      // Writable only means the attempt has finished, a refused one too; SO_ERROR holds its
      // result. When poll times out instead, rc stays -1 and the attempt counts as failed.
      getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
      rc = err == 0 ? 0 : -1;
    }
  }
  if (rc != 0) {
    Close();
    return false;
  }
  fcntl(fd_, F_SETFL, flags);
  return true;
}

void HttpConnection::SetReceiveBuffer(int bytes) {
  if (fd_ >= 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

bool HttpConnection::SendRaw(std::string_view data, int timeout_ms) {
  if (fd_ < 0) return false;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  size_t sent = 0;
  while (sent < data.size()) {
    pollfd p{fd_, POLLOUT, 0};
    if (poll(&p, 1, Remaining(deadline)) != 1) return false;
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the test program. MSG_DONTWAIT keeps a large send on this blocking socket from waiting
    // past the deadline.
    ssize_t n = send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  return true;
}

int HttpConnection::Fill(int timeout_ms) {
  if (fd_ < 0) return 0;
  pollfd p{fd_, POLLIN, 0};
  int r = poll(&p, 1, timeout_ms);
  if (r == 0) return -1;
  // An interrupted wait reports 1 although nothing was added: callers loop, look at the buffer
  // again and recompute the time left.
  if (r < 0) return errno == EINTR ? 1 : -1;
  char chunk[16384];
  ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
  if (n > 0) {
    buffer_.append(chunk, static_cast<size_t>(n));
    return 1;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 1;
  return 0;  // orderly close or reset
}

bool HttpConnection::ReadResponse(HttpResponse* out, int timeout_ms) {
  *out = HttpResponse();
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  size_t end;
  // The buffer is searched before anything is received, since the previous read may already have
  // brought the whole next header.
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    int r = Fill(Remaining(deadline));
    if (r == 0) out->closedByPeer = true;
    if (r <= 0) {
      out->head = buffer_;
      buffer_.clear();
      return false;
    }
  }
  out->head = buffer_.substr(0, end + 4);
  buffer_.erase(0, end + 4);
  if (!ParseHead(out->head, out)) return false;
  bool hasLength = false;
  std::string lengthText = out->Header("Content-Length", &hasLength);
  if (hasLength) {
    size_t length = static_cast<size_t>(std::strtoull(lengthText.c_str(), nullptr, 10));
    while (buffer_.size() < length) {
      int r = Fill(Remaining(deadline));
      if (r == 0) out->closedByPeer = true;
      if (r <= 0) {
        out->body = buffer_;
        buffer_.clear();
        return false;
      }
    }
    // With a length of 5 and "helloHTTP/1.1 ..." in the buffer, the body is "hello" and the rest
    // stays for the next call.
    out->body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    out->ok = true;
    return true;
  }
  std::string rest;
  // Without a length only the peer's close marks the end of the body, so a time-out here leaves ok
  // false, with the partial body kept.
  bool closed = ReadUntilClose(&rest, Remaining(deadline));
  out->body = rest;
  out->closedByPeer = closed;
  out->ok = closed;
  return closed;
}

bool HttpConnection::ReadUntilClose(std::string* out, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    int r = Fill(Remaining(deadline));
    if (r == 0) {
      out->append(buffer_);
      buffer_.clear();
      return true;
    }
    if (r < 0) {
      out->append(buffer_);
      buffer_.clear();
      return false;
    }
  }
}

bool HttpConnection::WaitPeerClosed(int timeout_ms) {
  std::string dropped;
  return ReadUntilClose(&dropped, timeout_ms);
}

// Each line in extraHeaders must bring its own "\r\n", because only the closing empty line is
// added after it.
std::string BuildGet(const std::string& target, bool keepAlive, const std::string& extraHeaders) {
  std::string r = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (keepAlive) r += "Connection: Keep-Alive\r\n";
  r += extraHeaders;
  r += "\r\n";
  return r;
}

HttpResponse HttpExchange(int port, std::string_view request, int timeout_ms) {
  HttpResponse response;
  HttpConnection c;
  // Connecting, sending and reading each get the full timeout_ms, so one exchange may take up to
  // three times that.
  if (!c.Connect(port, timeout_ms) || !c.SendRaw(request, timeout_ms)) return response;
  c.ReadResponse(&response, timeout_ms);
  return response;
}

HttpResponse HttpGet(int port, const std::string& target, int timeout_ms) {
  return HttpExchange(port, BuildGet(target), timeout_ms);
}

}  // namespace zb::test
