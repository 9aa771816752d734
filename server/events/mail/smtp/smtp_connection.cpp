/*
 * Carries one SMTP dialogue over a socket, with or without TLS. Open builds the socket, the
 * optional session and the reply reader in that order, and Close takes them down again. Expect,
 * ReadEhlo and ReadChallenge all go through Read, which shows the reply on the console and keeps a
 * copy as the last reply; a failed send or read resets that copy.
 */
#include "server/events/mail/smtp/smtp_connection.h"

#include <string>

#include "server/core/runtime/console_logger.h"

namespace zb {

namespace {

void ShowReply(const SmtpReply& reply) {
  ConsoleLogger logger;
  std::string text = reply.text;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  logger.Log(kLogInformation, text.c_str());
}

}  // namespace

bool SmtpConnection::Open(const char* server, int port, bool tls) {
  Close();
  server_ = server ? server : "";
  tlsFailure_.clear();
  socket_ = ConnectTcp(server, port, timeouts_.connectSeconds);
  if (socket_ < 0) return false;
  if (tls) {
    session_ = TlsConnect(socket_, server, timeouts_.replySeconds, &tlsFailure_);
    if (session_ == nullptr) {
      Close();
      return false;
    }
  }
  // Created after the TLS start because the reader stores the session pointer it is given; Close
  // deletes the reader before the session for the same reason.
  reader_ = new SmtpReplyReader(socket_, session_);
  return true;
}

bool SmtpConnection::Send(std::string_view data) {
  if (socket_ < 0) return false;
  const bool sent = SendMaybeTls(session_, socket_, data.data(), static_cast<int>(data.size()), timeouts_.sendSeconds,
                                 nullptr) == static_cast<int>(data.size());
  // Without this, LastReply would still show the answer to an earlier command as if it belonged to
  // this one.
  if (!sent) last_ = SmtpReply{};
  return sent;
}

int SmtpConnection::Read(SmtpReply* reply) {
  last_ = SmtpReply{};
  if (reader_ == nullptr) return -1;
  const int r = reader_->Read(reply, timeouts_.replySeconds);
  if (r == 0) {
    ShowReply(*reply);
    last_ = *reply;
  } else {
    last_ = SmtpReply{};
  }
  return r;
}

bool SmtpConnection::Expect(int code, SmtpReply* reply) {
  SmtpReply local;
  SmtpReply* target = reply ? reply : &local;
  return Read(target) == 0 && target->code == code;
}

bool SmtpConnection::ReadEhlo(int code, SmtpMechanisms* mechanisms) {
  *mechanisms = SmtpMechanisms{};
  SmtpReply reply;
  if (Read(&reply) != 0 || reply.code != code) return false;
  const std::string& t = reply.text;
  mechanisms->plain = t.find("PLAIN") != std::string::npos;
  mechanisms->login = t.find("LOGIN") != std::string::npos;
  mechanisms->cramMd5 = t.find("CRAM-MD5") != std::string::npos;
  mechanisms->digestMd5 = t.find("DIGEST-MD5") != std::string::npos;
  return true;
}

bool SmtpConnection::ReadChallenge(int code, std::string* text) {
  text->clear();
  SmtpReply reply;
  if (Read(&reply) != 0 || reply.code != code) return false;
  const std::string& last = reply.lines.back();
  // Position 4 is just past the code and its separator: "334 abc" yields "abc", while "334" or
  // "334 " leaves the text empty.
  if (last.size() > 4) *text = last.substr(4);
  return true;
}

void SmtpConnection::Quit() {
  if (socket_ >= 0) Send("QUIT\r\n");
  Close();
}

void SmtpConnection::Close() {
  delete reader_;
  reader_ = nullptr;
  if (socket_ >= 0) {
    if (session_ != nullptr) {
      TlsClose(socket_, session_);
    } else {
      CloseTcpSocket(socket_);
    }
  }
  // Resetting both members makes a repeated Close do nothing, which Open, Quit and the destructor
  // rely on.
  socket_ = -1;
  session_ = nullptr;
}

}  // namespace zb
