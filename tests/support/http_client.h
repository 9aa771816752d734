// A small loopback HTTP client for tests: sends raw bytes, reads whole answers.
//
// HttpConnection is one TCP connection (blocking socket, every wait bounded by a time-out). It
// keeps bytes received past the end of one answer for the next ReadResponse, so keep-alive
// exchanges work. One thread at a time per object. Nothing here throws.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zb::test {

// One parsed answer.
struct HttpResponse {
  bool ok = false;                 // a whole header arrived and the body was read as announced
  int status = 0;                  // 200, 404, ... (0 when no status line came)
  std::string statusLine;          // "HTTP/1.0 200 OK"
  std::string reason;              // "OK"
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order, names as sent
  std::string head;                // the raw header text, up to and including the empty line
  std::string body;
  bool closedByPeer = false;       // the server closed the connection after (or instead of) it

  // The value of the first header named `name` (exact, case-sensitive), or "" (found false).
  std::string Header(const std::string& name, bool* found = nullptr) const;
};

class HttpConnection {
 public:
  HttpConnection() = default;
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // Connects to address:port (IPv4 dotted form). False on failure or time-out.
  bool Connect(int port, int timeout_ms = 30000, const char* address = "127.0.0.1");
  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }

  // Sets SO_RCVBUF before or after connecting (for clients that stop reading).
  void SetReceiveBuffer(int bytes);

  // Sends all bytes within timeout_ms. False when the peer is gone or the time ran out.
  bool SendRaw(std::string_view data, int timeout_ms = 30000);

  // Reads one answer: the header up to the empty line, then Content-Length body bytes, or
  // everything up to the peer's close when there is no Content-Length. False (with what arrived
  // in *out) on time-out or when the peer closed early.
  bool ReadResponse(HttpResponse* out, int timeout_ms = 30000);

  // Reads until the peer closes; false on time-out. What arrived is appended to *out.
  bool ReadUntilClose(std::string* out, int timeout_ms = 30000);

  // True when the peer closes (or resets) the connection within timeout_ms, with no further bytes
  // expected; any bytes that still arrive are dropped.
  bool WaitPeerClosed(int timeout_ms = 30000);

  void Close();

 private:
  // Receives more bytes into buffer_ until timeout; 1 bytes came, 0 peer closed, -1 time-out/error.
  int Fill(int timeout_ms);

  int fd_ = -1;
  std::string buffer_;
};

// "GET <target> HTTP/1.1\r\nHost: 127.0.0.1\r\n" [+ "Connection: Keep-Alive\r\n"] + extra + "\r\n".
std::string BuildGet(const std::string& target, bool keepAlive = false, const std::string& extraHeaders = "");

// One request on a new connection; the answer as parsed (ok false when nothing complete came).
HttpResponse HttpExchange(int port, std::string_view request, int timeout_ms = 30000);
HttpResponse HttpGet(int port, const std::string& target, int timeout_ms = 30000);

}  // namespace zb::test
