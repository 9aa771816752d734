/*
 * Plays back queued handlers to HTTP clients over loopback TCP. The constructor opens the listener
 * and starts the accept thread, which picks a handler for each connection and passes it to a new
 * worker; the worker reads the request, records it, then calls the handler and closes the socket.
 * One mutex guards the script, the recorded requests and the stop flag, and one condition variable
 * wakes both WaitRequests and WaitStop. Handlers must be queued before the client connects,
 * because the choice is made at accept time.
 */
#include "shell/testing/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace zb::test {
namespace {

// The request is complete when its header ended and its Content-Length bytes arrived.
bool RequestComplete(const std::string& data) {
  size_t end = data.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  size_t length = 0;
  std::string head = data.substr(0, end);
  for (size_t at = 0; at < head.size();) {
    size_t eol = head.find("\r\n", at);
    if (eol == std::string::npos) eol = head.size();
    std::string line = head.substr(at, eol - at);
    at = eol + 2;
    if (strncasecmp(line.c_str(), "Content-Length:", 15) == 0) length = strtoul(line.c_str() + 15, nullptr, 10);
  }
  // With the blank line found at 60 and "Content-Length: 5", the request is complete at 60 + 4 + 5
  // = 69 bytes. Without that header the length stays 0 and the end of the header is enough.
  return data.size() >= end + 4 + length;
}

}  // namespace

ScriptedServer::ScriptedServer() {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listenFd_, 16) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(listenFd_);
    listenFd_ = -1;
    return;
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  // Shutting the listener down wakes the blocked accept4. The acceptor is joined first because it
  // alone adds to workers_, and the descriptor is closed last so that its number can't be reused
  // while accept4 may still use it.
  if (listenFd_ >= 0) shutdown(listenFd_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  for (std::thread& t : workers_) t.join();
  if (listenFd_ >= 0) close(listenFd_);
}

void ScriptedServer::Then(Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_.push_back(std::move(handler));
}

std::vector<std::string> ScriptedServer::Requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

bool ScriptedServer::WaitRequests(size_t n, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return requests_.size() >= n; });
}

bool ScriptedServer::WaitStop(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping_; });
}

bool ScriptedServer::SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL turns a send to a client that has gone into an error return; SIGPIPE would end
    // the whole test process.
    ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

std::string ScriptedServer::Header(size_t bodyLength, const std::string& status) {
  return "HTTP/1.0 " + status + "\r\nContent-Length: " + std::to_string(bodyLength) +
         "\r\nConnection: close\r\nContent-Type: application/xml\r\n\r\n";
}

ScriptedServer::Handler ScriptedServer::Reply(const std::string& body) {
  return [body](int fd, const std::string&) {
    SendAll(fd, Header(body.size()));
    SendAll(fd, body);
  };
}

void ScriptedServer::AcceptLoop() {
  for (;;) {
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
      close(fd);
      return;
    }
    Handler handler;
    // With two handlers, three connections get numbers 0, 1 and 1: next_ stops at 2, so a handler
    // added later is still taken next. An empty script leaves the handler empty, and Serve closes
    // without an answer.
    if (!script_.empty()) handler = script_[next_ < script_.size() ? next_++ : script_.size() - 1];
    workers_.emplace_back([this, fd, handler] { Serve(fd, handler); });
  }
}

void ScriptedServer::Serve(int fd, Handler handler) {
  std::string request;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  char buf[4096];
  while (!RequestComplete(request) && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    request.append(buf, static_cast<size_t>(n));
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A request cut short by the deadline or by the client is recorded as well. Recording comes
    // before the handler, so WaitRequests can return while the answer is still being sent.
    requests_.push_back(request);
  }
  cv_.notify_all();
  if (handler) handler(fd, request);
  close(fd);
}

}  // namespace zb::test
