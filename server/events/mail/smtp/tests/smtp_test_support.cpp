/*
 * Gives SMTP client tests two kinds of peer and ready-made records to send through them. SmtpPeer
 * runs a Python script as a child process and learns about it through files: the ready file
 * carries the port, the record files carry what the peer saw. ScriptedServer instead plays the
 * server side of one connection on its own thread, which shares received_ and the atomic flags
 * stop_ and done_ with the test thread. Small builders fill zeroed settings, recipient and event
 * records.
 */
#include "server/events/mail/smtp/tests/smtp_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "server/events/log/packed_time.h"

namespace zb {

namespace mail_test {

zb::test::TempFolder& ProgramFolder() { return zb::test::ProcessTempFolder(); }

std::string PeerScript() { return std::string(ZB_SOURCE_DIR) + "/server/events/mail/smtp/tests/smtp_peer.py"; }

bool MakeCertificates(const std::string& folder, const std::string& name) {
  zb::test::Program p;
  if (!p.Start("/usr/bin/python3", {PeerScript(), "certs", folder, name})) return false;
  return p.Wait(30000) && p.ExitCode() == 0;
}

bool SmtpPeer::Start(const zb::test::TempFolder& folder, const std::vector<std::string>& options) {
  return Run(folder, "serve", options);
}

bool SmtpPeer::StartSilent(const zb::test::TempFolder& folder, const std::vector<std::string>& options) {
  return Run(folder, "silent", options);
}

bool SmtpPeer::Run(const zb::test::TempFolder& folder, const char* command, const std::vector<std::string>& options) {
  // Shared by the SmtpPeer objects of the process, so two peers in one folder get different file
  // names, built from peer1 and peer2.
  static int counter = 0;
  const std::string base = folder.Sub("peer" + std::to_string(++counter));
  record_ = base + ".record";
  ready_ = base + ".ready";
  std::vector<std::string> args = {PeerScript(), command, "--ready", ready_, "--record", record_};
  args.insert(args.end(), options.begin(), options.end());
  if (!program_.Start("/usr/bin/python3", args, {}, base + ".out")) return false;
  // Polls for up to about 10 s (1000 tries, 10 ms apart), reopening the file on each try since it
  // may not exist yet. A peer that ends early stops the wait at once.
  for (int i = 0; i < 1000; ++i) {
    std::ifstream in(ready_);
    if (in >> port_ && port_ > 0) return true;
    if (!program_.Running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void SmtpPeer::Stop() {
  if (program_.Running()) {
    program_.Signal(SIGTERM);
    program_.Wait(10000);
  }
}

// A record file that does not exist yet gives an empty list; a line that is not valid JSON makes
// parse throw.
std::vector<nlohmann::json> SmtpPeer::Messages() const {
  std::vector<nlohmann::json> out;
  std::ifstream in(record_);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  }
  return out;
}

std::vector<int> SmtpPeer::RcptCodes() const {
  std::vector<int> out;
  std::ifstream in(record_ + ".rcpt");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) out.push_back(nlohmann::json::parse(line)["code"].get<int>());
  }
  return out;
}

std::vector<std::string> SmtpPeer::Rcpts() const {
  std::vector<std::string> out;
  std::ifstream in(record_ + ".rcpt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const nlohmann::json j = nlohmann::json::parse(line);
    out.push_back(j["rcpt"].get<std::string>() + " " + std::to_string(j["code"].get<int>()));
  }
  return out;
}

int SmtpPeer::Connections() const {
  std::ifstream in(ready_ + ".conn");
  std::string line;
  int n = 0;
  while (std::getline(in, line)) ++n;
  return n;
}

// The address has port 0, so the kernel picks a free one and getsockname tells which. Listening
// begins before the constructor returns, so a client may connect to Port() at once.
ScriptedServer::ScriptedServer(ScriptOptions options) : options_(std::move(options)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listener_, 4);
  socklen_t len = sizeof a;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  // Started last: Run reads listener_ and options_, and by now the members declared after thread_
  // are initialised too.
  thread_ = std::thread([this] { Run(); });
}

ScriptedServer::~ScriptedServer() {
  stop_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  // Joined before listener_ is closed, because Run may still be polling that descriptor.
  thread_.join();
  ::close(listener_);
}

std::string ScriptedServer::Received() {
  // Waits up to 500 x 10 ms = 5 s. Run sets done_ after its last append, so received_ no longer
  // changes once done_ reads true.
  for (int i = 0; i < 500 && !done_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return received_;
}

void ScriptedServer::Run() {
  pollfd p{listener_, POLLIN, 0};
  while (!stop_ && ::poll(&p, 1, 50) == 0) {
  }
  const int c = stop_ ? -1 : ::accept(listener_, nullptr, nullptr);
  if (c < 0) {
    done_ = true;
    return;
  }
  auto send = [&](const std::string& text) {
    // With chunk 3, the 8 bytes of "250 ok" and its line end leave as pieces of 3, 3 and 2.
    const size_t step = options_.chunk == 0 ? text.size() : options_.chunk;
    for (size_t i = 0; i < text.size(); i += step) {
      ::send(c, text.data() + i, std::min(step, text.size() - i), MSG_NOSIGNAL);
      if (options_.chunk) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  std::string pending;
  bool inData = false;
  auto finish = [&] {
    ::close(c);
    done_ = true;
  };
  if (options_.closeAtStart) return finish();
  if (options_.stallGreeting) {
    while (!stop_) {
      pollfd q{c, POLLIN, 0};
      if (::poll(&q, 1, 50) > 0) {
        char b[256];
        const ssize_t n = ::recv(c, b, sizeof b, 0);
        if (n <= 0) break;
        received_.append(b, n);
      }
    }
    return finish();
  }
  // The hyphen after the first 220 marks a continued reply, so the client has to read on to the
  // second line.
  send("220-peer.test first line\r\n220 ready\r\n");
  while (!stop_) {
    pollfd q{c, POLLIN, 0};
    if (::poll(&q, 1, 50) == 0) continue;
    char b[4096];
    const ssize_t n = ::recv(c, b, sizeof b, 0);
    if (n <= 0) break;
    received_.append(b, n);
    pending.append(b, n);
    size_t nl;
    // TCP keeps no line borders: one recv may bring half a command or several, so complete lines
    // are taken off and the rest waits in pending.
    while ((nl = pending.find("\r\n")) != std::string::npos) {
      const std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 2);
      if (inData) {
        if (line == ".") {
          inData = false;
          // The message has arrived whole here, but the client gets no 250 for it.
          if (options_.closeAfter == ".") return finish();
          send("250 queued\r\n");
        }
        continue;
      }
      const std::string verb = line.substr(0, 4);
      // Checked before any reply goes out, so the client sees the connection end instead of an
      // answer. The comparison is exact, on the first four characters.
      if (!options_.closeAfter.empty() && options_.closeAfter == verb) return finish();
      if (verb == "EHLO") {
        send(options_.ehloReply);
      } else if (verb == "HELO" || verb == "MAIL" || verb == "RCPT") {
        send("250 ok\r\n");
      } else if (verb == "AUTH") {
        send("235 2.7.0 accepted\r\n");
      } else if (verb == "DATA") {
        inData = true;
        send("354 go ahead\r\n");
      } else if (verb == "QUIT") {
        send("221 bye\r\n");
        return finish();
      } else {
        send("500 what\r\n");
      }
    }
  }
  finish();
}

MailSettings Settings(const char* server, int port, const char* user, const char* password) {
  MailSettings s;
  std::memset(&s, 0, sizeof s);
  std::snprintf(s.server, sizeof s.server, "%s", server);
  s.port = static_cast<uint16_t>(port);
  std::snprintf(s.user, sizeof s.user, "%s", user);
  std::snprintf(s.password, sizeof s.password, "%s", password);
  // An empty user leaves flags 0, so no authentication is asked for.
  if (*user) s.flags = kMailAuthenticate;
  std::snprintf(s.sender, sizeof s.sender, "%s", "raid@host.test");
  return s;
}

MailRecipient Recipient(const char* address, const char* name, uint8_t flags) {
  MailRecipient r;
  std::memset(&r, 0, sizeof r);
  std::snprintf(r.address, sizeof r.address, "%s", address);
  std::snprintf(r.name, sizeof r.name, "%s", name);
  r.flags = flags | kRecipientInUse;
  return r;
}

EventRecord Event(char type, const char* text) {
  EventRecord e;
  std::memset(&e, 0, sizeof e);
  e.type = type;
  GetPackedLocalTime(&e.time);
  std::snprintf(e.text, sizeof e.text, "%s", text);
  return e;
}

}  // namespace mail_test

}  // namespace zb
