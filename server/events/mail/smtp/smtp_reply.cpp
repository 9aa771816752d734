/*
 * Cuts the received byte stream into whole SMTP replies. SmtpReplyReader::Read alternates between
 * asking the parser for a reply and feeding it newly received bytes, until a reply is complete,
 * the input is malformed or the deadline passes. Bytes beyond the reply stay in the parser for the
 * next call, and a malformed state is never cleared.
 */
#include "server/events/mail/smtp/smtp_reply.h"

#include <chrono>

#include "server/core/runtime/result_code.h"
#include "server/events/mail/smtp/mail_socket.h"

namespace zb {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void SmtpReplyParser::Feed(std::string_view data) {
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  buffer_.append(data);
}

bool SmtpReplyParser::Next(SmtpReply* out) {
  if (malformed_) return false;
  SmtpReply reply;
  // Works on a local position; start_ moves only once the reply is complete, so an unfinished
  // reply is parsed again from its first line after the next Feed.
  size_t pos = start_;
  for (;;) {
    const size_t nl = buffer_.find('\n', pos);
    if (nl == std::string::npos) {
      // Applies the limits to a line that has not ended yet, so a peer that sends no line end
      // cannot make the buffer grow without bound.
      if (buffer_.size() - pos > kMaxLine || buffer_.size() - start_ > kMaxReply) malformed_ = true;
      return false;
    }
    size_t end = nl;
    if (end > pos && buffer_[end - 1] == '\r') --end;
    const std::string_view line(buffer_.data() + pos, end - pos);
    if (line.size() > kMaxLine || nl + 1 - start_ > kMaxReply) {
      malformed_ = true;
      return false;
    }
    if (line.size() < 3 || !IsDigit(line[0]) || !IsDigit(line[1]) || !IsDigit(line[2]) ||
        (line.size() > 3 && line[3] != '-' && line[3] != ' ')) {
      malformed_ = true;
      return false;
    }
    const int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    if (!reply.lines.empty() && code != reply.code) {
      malformed_ = true;
      return false;
    }
    reply.code = code;
    reply.lines.emplace_back(line);
    reply.text.append(line);
    reply.text.append("\r\n");
    pos = nl + 1;
    if (line.size() == 3 || line[3] == ' ') break;
  }
  start_ = pos;
  *out = std::move(reply);
  return true;
}

int SmtpReplyReader::Read(SmtpReply* out, int seconds) {
  using Clock = std::chrono::steady_clock;
  // One deadline covers the whole reply, so a peer that sends it byte by byte does not gain new
  // time with each receive.
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  char buffer[1024];
  for (;;) {
    if (parser_.Next(out)) return 0;
    if (parser_.Malformed()) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return AsResult(ResultCode::ReceiveTimeout);
    // Whole seconds for the receive; round up so the last fraction is still waited for.
    const int wait = static_cast<int>((left + 999) / 1000);
    const int n = ReceiveMaybeTls(socket_, buffer, sizeof buffer, 0, session_, wait, nullptr);
    if (n == AsResult(ResultCode::ReceiveTimeout)) return n;
    if (n <= 0 || n > static_cast<int>(sizeof buffer)) return AsResult(ResultCode::PeerClosed);
    parser_.Feed(std::string_view(buffer, n));
  }
}

}  // namespace zb
