// A scripted HTTP peer on 127.0.0.1 for the clients' tests.
//
// The server listens on a free loopback port and serves each connection on its own thread with the
// next handler of its script (the last handler serves all further connections). Before a handler
// runs, the request is read: up to the client's end of sending, or up to the end of its header and
// announced body, at most 5 s. Every request is recorded. The destructor asks the handlers to stop
// (WaitStop returns true), closes the listener and joins every thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zb::test {

class ScriptedServer {
 public:
  // Handler: the connected socket and the request text.
  using Handler = std::function<void(int fd, const std::string& request)>;

  ScriptedServer();
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  // Port of the listener (0 when it could not be opened).
  int Port() const { return port_; }
  // Appends a handler to the script.
  void Then(Handler handler);
  // The requests received so far, in order of arrival.
  std::vector<std::string> Requests();
  // Waits until at least n requests arrived; false after timeoutMs.
  bool WaitRequests(size_t n, int timeoutMs = 5000);
  // Sleeps up to ms; true when the server is being destroyed (the handler should return).
  bool WaitStop(int ms);

  // Helpers for handlers.
  static bool SendAll(int fd, const std::string& data);
  // "HTTP/1.0 <status>\r\nContent-Length: <n>\r\nConnection: close\r\nContent-Type: application/xml\r\n\r\n".
  static std::string Header(size_t bodyLength, const std::string& status = "200 OK");
  // A handler that sends the header and the body in two sends and closes.
  static Handler Reply(const std::string& body);

 private:
  void AcceptLoop();
  void Serve(int fd, Handler handler);

  int listenFd_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<Handler> script_;
  size_t next_ = 0;
  std::vector<std::string> requests_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace zb::test
