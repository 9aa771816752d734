// Small text conversions used by the web front and the page handlers, and a console dump of bytes.
// All functions are stateless and may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zb {

// Value of a text of hexadecimal digits (0-9, a-f, A-F), most significant first, no prefix. 0 for a
// null or empty text or one with any other character. Accumulated in 32 bits (wraps, no overflow
// check).
int HexToInt(const char* text);
int HexToInt(const std::string& text);

// Value of a decimal text read as atoi does (leading white space, an optional sign, digits up to the
// first other character; 0 without digits), kept within the int range instead of overflowing.
int DecimalAtoi(const std::string& text);

// Value of a text of decimal digits only. 0 for a null or empty text or one with any other
// character (no sign, no blanks). A value above 2^64 - 1 reads as 2^64 - 1 (saturates).
uint64_t DecimalToUInt64(const char* text);
uint64_t DecimalToUInt64(const std::string& text);

// The value of a text of one to nine decimal digits within [low, high] into *out; false (out
// unchanged) for an empty text, any other character (sign, blank) or a value outside the range.
bool ParseBoundedDecimal(const std::string& text, int low, int high, int* out);

// Trims leading and trailing blanks, carriage returns and line feeds (not tabs) in place; the rest
// moves to the start of the buffer. A null text is ignored; a text of only those characters becomes
// empty.
void TrimText(char* text);
// The same on a string.
void TrimString(std::string& text);

// `text` for a console line: every control byte (below 0x20, and 0x7F) becomes "\xNN" (two lower-case
// hexadecimal digits) and a backslash becomes "\\", so that text from outside cannot end a line,
// forge one or send terminal escape codes.
std::string EscapeControlCharacters(const std::string& text);

// Prints `count` bytes on the console, 16 a line: the direction mark ("<<" when `direction` is not
// 0, else ">>"), the line number ("%2x|"), the bytes in hexadecimal, and their printable characters
// ('.' for others) between bars; a short last line is filled with '='. Ends with the mark and a line
// end. Lines are printed under the console print lock.
void PrintHexDump(const void* bytes, int count, int direction);

// Prints `format` with its arguments (printf rules) on standard output under the console print lock
// and flushes, so that lines of different threads stay whole. Adds no line end of its own.
void PrintConsoleLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zb
