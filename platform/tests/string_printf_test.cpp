// Formatting into a string: texts around the stack buffer's size come back whole, NUL bytes that a
// format writes stay in, and a format the C library refuses gives the empty text.
#include "platform/string_printf.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdarg>
#include <string>

namespace zb::platform {
namespace {

std::string ViaList(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string ViaList(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = StringVPrintf(format, args);
  va_end(args);
  return text;
}

TEST(StringPrintf, TextsOfEveryLengthAroundTheStackBufferComeBackWhole) {
  const size_t lengths[] = {0, 1, kStringPrintfInline - 2, kStringPrintfInline - 1, kStringPrintfInline,
                            kStringPrintfInline + 1, 2 * kStringPrintfInline, 100000};
  for (size_t length : lengths) {
    SCOPED_TRACE(length);
    // The text both as one argument and as a prefix before a number that ends it.
    const std::string body(length, 'x');
    EXPECT_EQ(StringPrintf("%s", body.c_str()), body);
    EXPECT_EQ(ViaList("%s", body.c_str()), body);
    const std::string withNumber = StringPrintf("%s%d", body.c_str(), 7);
    EXPECT_EQ(withNumber, body + "7");
  }
}

TEST(StringPrintf, FormatsLikePrintf) {
  struct Case {
    std::string got;
    std::string want;
  } cases[] = {
      {StringPrintf("%s", ""), ""},
      {StringPrintf("plain"), "plain"},
      {StringPrintf("%d_%d", 3, 14), "3_14"},
      {StringPrintf("%02x%02x", 0x0a, 0xff), "0aff"},
      {StringPrintf("%.2f", 1.005 * 100), "100.50"},
      {StringPrintf("%i%%", 42), "42%"},
      {StringPrintf("%llu", 18446744073709551615ull), "18446744073709551615"},
      {StringPrintf("a%cb", '\0'), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(StringPrintf, FormatTheLibraryRefusesGivesTheEmptyText) {
  // In the "C" locale a wide character outside ASCII has no multibyte form: vsnprintf fails.
  const char* previous = std::setlocale(LC_CTYPE, nullptr);
  const std::string kept = previous != nullptr ? previous : "C";
  std::setlocale(LC_CTYPE, "C");
  const wchar_t unconvertible[] = {static_cast<wchar_t>(0x20AC), 0};
  EXPECT_EQ(StringPrintf("before %ls after", unconvertible), "");
  EXPECT_EQ(ViaList("%ls", unconvertible), "");
  const std::string longPrefix(3 * kStringPrintfInline, 'y');
  EXPECT_EQ(StringPrintf("%s%ls", longPrefix.c_str(), unconvertible), "");
  std::setlocale(LC_CTYPE, kept.c_str());
}

}  // namespace
}  // namespace zb::platform
