// Formatting into a std::string, printf style: the one helper for the texts that pages, views and
// the disk check build from a format and a few values.
//
// The whole text comes back whatever its length (up to what a std::string holds): texts up to
// kStringPrintfInline - 1 bytes are formatted on the stack, a longer one once more into a string of
// its size. A format the C library refuses (vsnprintf answers a negative count, e.g. a wide-character
// argument that has no multibyte form) gives the empty text. Pure functions; any thread.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace zb::platform {

// The stack buffer of StringPrintf, NUL included: a text of this many bytes or more takes a second pass.
inline constexpr size_t kStringPrintfInline = 256;

std::string StringPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same over a va_list; `args` is consumed (the caller ends it with va_end).
std::string StringVPrintf(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

}  // namespace zb::platform
