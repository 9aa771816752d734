/*
 * Reads numbers from texts, trims and escapes texts, and prints to the console. The std::string
 * forms of HexToInt, DecimalToUInt64 and the trim go through c_str(), so they see a string only up
 * to its first NUL, while the functions that take just a std::string go by its size. Both printers
 * hold ConsolePrintLock until they have flushed, so a dump of several lines is not split by a line
 * from PrintConsoleLine.
 */
#include "server/core/runtime/text_utils.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "server/core/runtime/console_logger.h"
#include "server/core/runtime/section_lock.h"

namespace zb {

int HexToInt(const char* text) {
  if (text == nullptr) return 0;
  // Unsigned, because a ninth digit must wrap by defined rules; a signed overflow would be
  // undefined.
  uint32_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    char c = *p;
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      // Digits already read are dropped, so a caller cannot tell a malformed text from "0".
      return 0;
    }
    value = value * 16u + digit;
  }
  return static_cast<int>(value);
}

int HexToInt(const std::string& text) { return HexToInt(text.c_str()); }

uint64_t DecimalToUInt64(const char* text) {
  if (text == nullptr) return 0;
  uint64_t value = 0;
  // The whole text is checked before any arithmetic. In a single loop, a long run of digits ending
  // in a letter would return the saturated value before the letter was seen, instead of 0.
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
  }
  for (const char* p = text; *p != '\0'; ++p) {
    const uint64_t digit = static_cast<uint64_t>(*p - '0');
    // Tested before the multiplication, which could wrap. With value 1844674407370955161 a next
    // digit 5 gives the bound 1844674407370955161 and passes; a 6 gives 1844674407370955160 and
    // saturates.
    if (value > (UINT64_MAX - digit) / 10u) return UINT64_MAX;  // saturates: never wraps to a small number
    value = value * 10u + digit;
  }
  return value;
}

uint64_t DecimalToUInt64(const std::string& text) { return DecimalToUInt64(text.c_str()); }

namespace {
bool IsTrimmed(char c) { return c == ' ' || c == '\r' || c == '\n'; }
}  // namespace

void TrimText(char* text) {
  if (text == nullptr) return;
  size_t start = 0;
  while (text[start] != '\0' && IsTrimmed(text[start])) ++start;
  // For a text of trimmed characters only, `start` is already at the terminator, so `end` equals
  // it and the loop below does not run.
  size_t end = start + std::strlen(text + start);
  while (end > start && IsTrimmed(text[end - 1])) --end;
  // Source and target overlap in the same buffer, which memcpy does not allow.
  std::memmove(text, text + start, end - start);
  text[end - start] = '\0';
}

void TrimString(std::string& text) {
  // TrimText shortens the copy by writing a NUL but leaves its size() as it was, so the result is
  // taken back through c_str().
  std::string copy = text.c_str();
  TrimText(copy.data());
  text.assign(copy.c_str());
}

void PrintHexDump(const void* bytes, int count, int direction) {
  const char* mark = direction != 0 ? "<<" : ">>";
  const unsigned char* data = static_cast<const unsigned char*>(bytes);
  if (data == nullptr) count = 0;
  // A line holds at most 16 * 3 + 3 characters of hexadecimal part and 16 + 1 of character part.
  char hexPart[64];
  char charPart[32];
  size_t hexLen = 0;
  size_t charLen = 0;
  SectionLockGuard guard(&ConsolePrintLock());
  for (int i = 0; i < count; ++i) {
    if (i % 16 == 0) {
      std::printf("%s%2x|", mark, static_cast<unsigned>(i / 16));
      hexLen = 0;
      charLen = 0;
    }
    hexLen += static_cast<size_t>(std::snprintf(hexPart + hexLen, sizeof hexPart - hexLen, " %02x", data[i]));
    // isprint needs a value in the unsigned char range; `data` is unsigned, so bytes from 0x80 up
    // do not arrive as negative numbers.
    charPart[charLen++] = std::isprint(data[i]) ? static_cast<char>(data[i]) : '.';
    if (i % 16 == 15) {
      hexPart[hexLen] = '\0';
      charPart[charLen] = '\0';
      std::printf("%s |%s", hexPart, charPart);
      std::printf("|\n");
    }
  }
  int rest = count % 16;
  if (rest != 0) {
    // Fills a short line to full width: with two bytes, 6 + 3 + 13 * 3 = 48 hexadecimal characters
    // and 2 + 1 + 13 = 16 in the other part. These copies write no terminator, so both parts are
    // ended after the loop.
    std::memcpy(hexPart + hexLen, " |=", 3);
    hexLen += 3;
    charPart[charLen++] = '|';
    for (int k = 0; k < 15 - rest; ++k) {
      std::memcpy(hexPart + hexLen, "===", 3);
      hexLen += 3;
      charPart[charLen++] = '=';
    }
    hexPart[hexLen] = '\0';
    charPart[charLen] = '\0';
    std::printf("%s |%s", hexPart, charPart);
    std::printf("|\n");
  }
  std::printf("%s\n", mark);
  std::fflush(stdout);
}

std::string EscapeControlCharacters(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // As a signed char, a byte of a UTF-8 sequence would be negative, pass the "below 0x20" test
    // and be escaped.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

int DecimalAtoi(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  // The index steps past either sign, but only '-' makes the value negative; a second sign then
  // ends the number, giving 0.
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Capping at every step keeps the sum small however many digits follow. The cap is INT_MAX + 1
    // so that -2147483648 is still reached exactly; the clamp below brings the positive case down
    // to 2147483647.
    value = std::min<long long>(value * 10 + (text[i] - '0'), static_cast<long long>(INT_MAX) + 1);
  }
  if (negative) value = -value;
  return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

void PrintConsoleLine(const char* format, ...) {
  SectionLockGuard guard(&ConsolePrintLock());
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
}

bool ParseBoundedDecimal(const std::string& text, int low, int high, int* out) {
  // Nine digits reach at most 999999999, so the int below cannot overflow. Leading zeros count
  // too: a ten-digit "0000000001" is refused.
  if (text.empty() || text.size() > 9) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < low || value > high) return false;
  *out = value;
  return true;
}

}  // namespace zb
