/*
 * Formats on the stack first; when the returned length shows that the text did not fit, formats
 * again into a string of that size.
 */
#include "platform/string_printf.h"

#include <cstdio>

namespace zb::platform {

std::string StringVPrintf(const char* format, va_list args) {
  char inline_text[kStringPrintfInline];
  va_list copy;
  // The first vsnprintf uses up `args`, so a second pass needs its own copy.
  va_copy(copy, args);
  const int n = std::vsnprintf(inline_text, sizeof inline_text, format, args);
  if (n < 0) {
    va_end(copy);
    return std::string();
  }
  const size_t length = static_cast<size_t>(n);
  // 255 bytes still fit beside the NUL; 256 do not.
  if (length < sizeof inline_text) {
    va_end(copy);
    return std::string(inline_text, length);
  }
  std::string text(length + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, copy);
  va_end(copy);
  text.resize(length);
  return text;
}

std::string StringPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = StringVPrintf(format, args);
  va_end(args);
  return text;
}

}  // namespace zb::platform
