// Helpers of the transport tests: a local HTTP server made of the real listener and handler, and a
// logger that records what it is given.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cctype>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/core/http/http_handler.h"
#include "server/core/http/socket_comm_agent.h"
#include "server/core/runtime/console_logger.h"
#include "tests/support/temp_folder.h"

namespace zb::test {

// The error pages are read from "<program folder>/webguiroot/HTML/". The program folder is looked up
// once per process, so the transport tests give their process one private program folder (made on
// first use, removed at exit) and write the pages they need into ErrorPageFolder().
inline const std::string& ErrorPageFolder() {
  static const std::string folder = [] {
    std::string base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    std::string templ = base + "/zbprog-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) return std::string();
    std::string root(buf.data());
    ::setenv("NVLZB_PROGRAM_DIR", root.c_str(), 1);
    ::mkdir((root + "/webguiroot").c_str(), 0700);
    ::mkdir((root + "/webguiroot/HTML").c_str(), 0700);
    static std::string removeAtExit;
    removeAtExit = root;
    std::atexit([] { (void)RemoveTree(removeAtExit); });
    return root + "/webguiroot/HTML";
  }();
  return folder;
}

// True when `date` has the form "Tue, 15 Dec 2026 02:21:29 GMT".
inline bool IsHttpDate(const std::string& date) {
  static const char* const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (date.size() != 29) return false;
  bool day = false, month = false;
  for (const char* d : kDays) day = day || date.compare(0, 3, d) == 0;
  for (const char* m : kMonths) month = month || date.compare(8, 3, m) == 0;
  const std::string shape = "Aaa, 00 Aaa 0000 00:00:00 GMT";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == '0' && !std::isdigit(static_cast<unsigned char>(date[i]))) return false;
    if (shape[i] != '0' && shape[i] != 'A' && shape[i] != 'a' && shape[i] != date[i]) return false;
  }
  return day && month;
}

// Keeps the messages it is given (any thread).
class RecordingLogger : public ConsoleLogger {
 public:
  bool Log(int level, const char* text) override {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.push_back(std::to_string(level) + ":" + (text ? text : ""));
    return true;
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }
  int Count(const std::string& line) {
    int n = 0;
    for (const auto& l : Lines()) n += l == line;
    return n;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> lines_;
};

// A listener on 127.0.0.1 (port chosen by the system) whose accept thread serves every connection
// with `handler` on a thread of its own, as the connection server does. Stop (or the destructor)
// closes the listener and waits for every connection thread.
class LocalHttpServer {
 public:
  LocalHttpServer(ProtocolHandler* handler, int receiveMs, int sendMs) : agent_(0, false), handler_(handler) {
    agent_.SetLogger(&logger_);
    agent_.SetClientTimeouts(receiveMs, sendMs);
    ok_ = agent_.Listen() == 0;
    if (ok_) acceptThread_ = std::thread([this] { AcceptLoop(); });
  }
  ~LocalHttpServer() { Stop(); }

  bool Ok() const { return ok_; }
  int Port() const { return agent_.GetBoundPort(); }
  int Finished() const { return finished_.load(); }

  void Stop() {
    if (!acceptThread_.joinable()) return;
    agent_.Close();
    acceptThread_.join();
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& t : clients_) t.join();
    clients_.clear();
  }

 private:
  void AcceptLoop() {
    for (;;) {
      CommClient* client = nullptr;
      if (agent_.Accept(&client) != 0) return;
      std::lock_guard<std::mutex> guard(lock_);
      clients_.emplace_back([this, client] {
        handler_->Serve(client);
        client->Close();
        delete client;
        ++finished_;
      });
    }
  }

  RecordingLogger logger_;
  SocketCommAgent agent_;
  ProtocolHandler* handler_;
  bool ok_ = false;
  std::thread acceptThread_;
  std::mutex lock_;
  std::vector<std::thread> clients_;
  std::atomic<int> finished_{0};
};

}  // namespace zb::test
