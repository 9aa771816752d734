// The SMTP reply parser, fed in pieces whose sizes come from the input's first byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "server/events/mail/smtp/smtp_reply.h"

using namespace zb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Pieces are 1 to 64 bytes: a first byte of 63 gives 64, and 64 wraps to 1.
  const size_t step = 1 + data[0] % 64;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  SmtpReplyParser parser;
  size_t fed = 0;
  for (size_t at = 0; at < input.size(); at += step) {
    const std::string_view piece = input.substr(at, step);
    parser.Feed(piece);
    fed += piece.size();
    SmtpReply reply;
    // One piece may complete several replies, so they are drained before more is fed.
    while (parser.Next(&reply)) {
      if (reply.lines.empty() || reply.code < 0 || reply.code > 999) std::abort();
      if (reply.text.size() > SmtpReplyParser::kMaxReply + 2 * reply.lines.size()) std::abort();
    }
    // The last piece can be shorter than step; fed sums real sizes, which keeps this bound exact.
    if (parser.Pending() > fed) std::abort();
    if (parser.Malformed()) break;
  }
  return 0;
}
