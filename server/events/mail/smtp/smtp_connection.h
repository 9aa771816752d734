// One SMTP connection of the mail client: connect (plain or TLS from the start), send commands and
// read whole replies with time-outs, close with QUIT.
//
// Owns its socket and TLS session; one thread at a time. Each reply read is shown on the console.
#pragma once

#include <string>
#include <string_view>

#include "server/events/mail/smtp/mail_socket.h"
#include "server/events/mail/smtp/smtp_reply.h"

namespace zb {

// Time limits of one mail dialogue.
struct SmtpTimeouts {
  int sendSeconds = 160;
  int replySeconds = 60;
  int connectSeconds = 60;
};

// The mechanisms an EHLO reply names.
struct SmtpMechanisms {
  bool plain = false;
  bool login = false;
  bool cramMd5 = false;
  bool digestMd5 = false;
};

class SmtpConnection {
 public:
  explicit SmtpConnection(const SmtpTimeouts& timeouts = {}) : timeouts_(timeouts) {}
  ~SmtpConnection() { Close(); }
  SmtpConnection(const SmtpConnection&) = delete;
  SmtpConnection& operator=(const SmtpConnection&) = delete;

  // Connects to server:port and, with `tls`, starts a verified TLS session. False when either fails;
  // a failed TLS start leaves its reason in TlsFailure() (empty when the connect itself failed).
  bool Open(const char* server, int port, bool tls);
  const std::string& TlsFailure() const { return tlsFailure_; }
  bool IsOpen() const { return socket_ >= 0; }
  bool IsTls() const { return session_ != nullptr; }
  // The configured server name the connection was opened with.
  const std::string& Server() const { return server_; }

  // Sends the bytes as they are. False on a failed or timed-out send.
  bool Send(std::string_view data);
  // Reads one whole reply. 0, or the reader's failure (ReceiveTimeout, PeerClosed, -1).
  int Read(SmtpReply* reply);
  // Reads one reply; true when its code is `code`.
  bool Expect(int code, SmtpReply* reply = nullptr);
  // Reads the EHLO reply: true when its code is `code`; *mechanisms tells which of PLAIN, LOGIN,
  // CRAM-MD5 and DIGEST-MD5 the reply names.
  bool ReadEhlo(int code, SmtpMechanisms* mechanisms);
  // Reads a challenge reply: true when its code is `code`; *text gets the text after the code and its
  // separator (of the last line).
  bool ReadChallenge(int code, std::string* text);

  // Sends "QUIT\r\n" (its reply is not read) and closes. Safe to call twice.
  void Quit();
  // Closes without QUIT.
  void Close();

  const SmtpTimeouts& Timeouts() const { return timeouts_; }
  // The last reply read (code 0 and no lines when the last read got no whole reply: time-out,
  // closed connection, malformed reply, or nothing read yet).
  const SmtpReply& LastReply() const { return last_; }

 private:
  SmtpTimeouts timeouts_;
  SmtpReply last_;
  std::string server_;
  std::string tlsFailure_;
  int socket_ = -1;
  TlsSession* session_ = nullptr;
  SmtpReplyReader* reader_ = nullptr;
};

}  // namespace zb
