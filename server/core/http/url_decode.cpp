/*
 * Decodes percent-encoded text inside its own buffer. UrlDecodeString hands a copy to UrlDecode,
 * which makes two passes: one for the pluses, one for the percent sequences. The output never gets
 * longer than the input, so the write position cannot overtake the read position.
 */
#include "server/core/http/url_decode.h"

#include <vector>

namespace zb {

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}
}  // namespace

int HexPairToByte(const char* text) {
  if (text == nullptr || text[0] == '\0') return 0;
  // "4a" gives 4 * 16 + 10 = 74.
  return HexValue(text[0]) * 16 + HexValue(text[1]);
}

void ReplaceChar(char* text, char from, char to) {
  if (text == nullptr) return;
  for (char* p = text; *p != '\0'; ++p) {
    if (*p == from) *p = to;
  }
}

void UrlDecode(char* text) {
  if (text == nullptr) return;
  // This must precede the percent pass, so that a '+' decoded from "%2B" stays a plus.
  ReplaceChar(text, '+', ' ');
  char* out = text;
  const char* in = text;
  while (*in != '\0') {
    if (*in != '%') {
      *out++ = *in++;
      continue;
    }
    // IsHexDigit('\0') is false, so in[2] is read only when in[1] is a digit (not the end).
    if (IsHexDigit(in[1]) && IsHexDigit(in[2])) {
      char decoded = static_cast<char>(HexPairToByte(in + 1));
      in += 3;
      if (decoded == '\0') break;
      if (decoded != '<' && decoded != '>') *out++ = decoded;
    } else {
      ++in;  // a '%' without two digits is dropped alone
    }
  }
  *out = '\0';
}

void UrlDecodeString(std::string* text) {
  if (text == nullptr) return;
  // The extra element is the terminating NUL, at which UrlDecode stops.
  std::vector<char> copy(text->c_str(), text->c_str() + text->size() + 1);
  UrlDecode(copy.data());
  text->assign(copy.data());
}

}  // namespace zb
