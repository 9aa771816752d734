// URL decoding and the small character helpers around it. Stateless; any thread.
#pragma once

#include <string>

namespace zb {

// True for '0'-'9', 'a'-'f' and 'A'-'F'.
bool IsHexDigit(char c);

// The value of the first two characters of `text` read as hexadecimal digits, high digit first.
// Callers check both characters with IsHexDigit first; a character that is no digit counts as 0.
int HexPairToByte(const char* text);

// Replaces every `from` in the NUL-terminated `text` by `to`. A null text is ignored.
void ReplaceChar(char* text, char from, char to);

// Decodes the NUL-terminated `text` in place: every '+' becomes a blank, then each '%' followed by
// two hexadecimal digits becomes that byte (a decoded '<' or '>' is dropped); a '%' without two
// digits after it is dropped alone. A decoded NUL ends the text. Never reads past the terminating
// NUL. A null text is ignored.
void UrlDecode(char* text);

// UrlDecode applied to a string (up to its first NUL byte).
void UrlDecodeString(std::string* text);

}  // namespace zb
