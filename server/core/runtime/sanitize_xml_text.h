// The text sanitiser every text of a page passes through.
#pragma once

#include <cstddef>

namespace zb {

// True for the bytes the sanitiser keeps: TAB, LF, CR and 0x20 to 0x7F.
constexpr bool IsKeptXmlTextByte(unsigned char c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0x7F);
}

// Replaces, in place, every byte of a NUL-terminated text other than TAB, LF, CR and 0x20 to 0x7F
// with '*'. A null pointer and an empty text are left alone. Any thread (the text is the caller's).
void SanitizeXmlText(char* text);

// The length of the leading run of `text` that SanitizeXmlText leaves as it is: text[result] is
// NUL when the sanitiser would change nothing. A null text gives 0. Any thread.
size_t KeptXmlTextLength(const char* text);

}  // namespace zb
