// SMTP replies: a parser that takes the received bytes in any pieces and hands out whole replies
// (RFC 5321: lines "ddd-text" continue a reply, the line "ddd text" or "ddd" ends it), and the
// reader that fills it from a connection with a deadline.
//
// One object per connection, used by one thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zb {

struct TlsSession;

// One whole reply.
struct SmtpReply {
  int code = 0;                     // the three-digit code of the last line; 0 when malformed
  std::vector<std::string> lines;   // the lines without their line ends
  std::string text;                 // the lines joined, each followed by "\r\n"
};

class SmtpReplyParser {
 public:
  // Longest line and longest reply taken; beyond them the input is malformed.
  static constexpr size_t kMaxLine = 4096;
  static constexpr size_t kMaxReply = 65536;

  // Appends received bytes.
  void Feed(std::string_view data);
  // Takes the next whole reply from the bytes fed so far. True with *out filled when one is
  // complete; false when more bytes are needed. A malformed reply (a line that is not a code with
  // '-', ' ' or nothing after it, codes that differ between lines, a line or reply too long) sets
  // Malformed() and is not handed out.
  bool Next(SmtpReply* out);
  bool Malformed() const { return malformed_; }
  // Bytes fed but not yet part of a handed-out reply.
  size_t Pending() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  size_t start_ = 0;   // first byte of the reply being read
  bool malformed_ = false;
};

// Reads replies from a connection (plain or TLS).
class SmtpReplyReader {
 public:
  SmtpReplyReader(int socket, TlsSession* session) : socket_(socket), session_(session) {}

  // Reads one whole reply within `seconds`. 0 with *out filled; ReceiveTimeout when the reply did
  // not complete in time; PeerClosed when the connection ended first; -1 when it was malformed.
  int Read(SmtpReply* out, int seconds);

 private:
  int socket_;
  TlsSession* session_;
  SmtpReplyParser parser_;
};

}  // namespace zb
