/*
 * Trims a text inside its own buffer: it skips the leading run, shortens the remainder from its
 * end, then moves it forward and terminates it.
 */
#include "server/core/runtime/trim_blanks.h"

#include <cstring>

namespace zb {

namespace {
bool IsTrimmed(char c) { return c == ' ' || c == '\r' || c == '\n'; }
}  // namespace

void TrimBlanks(char* text) {
  if (text == nullptr) return;
  size_t start = 0;
  while (text[start] != '\0' && IsTrimmed(text[start])) ++start;
  size_t length = std::strlen(text + start);
  while (length > 0 && IsTrimmed(text[start + length - 1])) --length;
  // The two ranges can overlap, hence memmove; without a leading run the text is already in place.
  if (start > 0) std::memmove(text, text + start, length);
  text[length] = '\0';
}

}  // namespace zb
