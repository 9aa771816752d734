// Peers of the SMTP client tests: the real SMTP server of smtp_peer.py (aiosmtpd) in its own
// process, and a scripted server thread for the faults (closing, stalling, split replies).
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/events/log/event_record.h"
#include "server/events/mail/store/mail_records.h"
#include "tests/support/program_launcher.h"
#include "tests/support/temp_folder.h"

namespace zb {

namespace mail_test {

// The folder of the test programs' own files (the peer script).
std::string PeerScript();

// The test program's temporary folder tree, made and applied to the process on first use; it lives
// (and stays applied) for the rest of the process.
zb::test::TempFolder& ProgramFolder();

// Makes the test authority and a server certificate for `name` in `folder` (ca.pem, other_ca.pem,
// server.pem, server.key). True on success.
bool MakeCertificates(const std::string& folder, const std::string& name);

// smtp_peer.py serving on a free loopback port.
class SmtpPeer {
 public:
  // `options` are further arguments of "serve" (e.g. {"--mechanisms", "LOGIN"}).
  bool Start(const zb::test::TempFolder& folder, const std::vector<std::string>& options);
  // The peer that accepts connections and never answers ("silent"), with the same options.
  bool StartSilent(const zb::test::TempFolder& folder, const std::vector<std::string>& options = {});
  int Port() const { return port_; }
  // The messages the peer accepted so far.
  std::vector<nlohmann::json> Messages() const;
  // The reply codes of every RCPT TO so far, in order.
  std::vector<int> RcptCodes() const;
  // Every RCPT TO so far as "<address> <code>", in order.
  std::vector<std::string> Rcpts() const;
  // The connections the silent peer accepted so far.
  int Connections() const;
  // Ends the peer (SIGTERM) and waits for it.
  void Stop();

 private:
  bool Run(const zb::test::TempFolder& folder, const char* command, const std::vector<std::string>& options);
  zb::test::Program program_;
  std::string record_;
  std::string ready_;
  int port_ = 0;
};

// A server thread that plays an SMTP dialogue for one connection, with faults.
struct ScriptOptions {
  size_t chunk = 0;                  // send replies in pieces of this many bytes (0: whole)
  bool stallGreeting = false;        // accept and never greet
  bool closeAtStart = false;         // accept and close at once
  std::string closeAfter;            // close right after this command arrives ("HELO", "DATA", ".")
  std::string ehloReply = "250-peer.test\r\n250-SIZE 1000\r\n250 AUTH PLAIN\r\n";
};

class ScriptedServer {
 public:
  explicit ScriptedServer(ScriptOptions options);
  ~ScriptedServer();
  int Port() const { return port_; }
  // Every byte the client sent (complete once the connection ended).
  std::string Received();

 private:
  void Run();
  ScriptOptions options_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> done_{false};
  std::string received_;
  std::atomic<bool> stop_{false};
};

MailSettings Settings(const char* server, int port, const char* user = "", const char* password = "");
MailRecipient Recipient(const char* address, const char* name, uint8_t flags);
EventRecord Event(char type, const char* text);

}  // namespace mail_test

}  // namespace zb
