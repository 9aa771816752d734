// The scanner of the enclosure script language: token kinds and one token at a time.
//
// Blanks (tab, LF, CR, space) and /* comments */ separate tokens; a zero byte or "//" ends the
// text (the scanner then stays on it, so every further scan yields the end again); a comment that
// the text ends inside is an invalid token. Pure functions; no state beyond the caller's position.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bayctl {

enum class Tok : int {
  Invalid = 0, AndAnd = 1, OrOr = 2, Not = 3, And = 4, Or = 5, Tilde = 6, Xor = 7, Shl = 8, Shr = 9,
  Percent = 10, Assign = 11, Number = 12, LParen = 13, RParen = 14, LBracket = 15, RBracket = 16,
  LBrace = 17, RBrace = 18, Plus = 19, Minus = 20, Star = 21, Slash = 22, PlusAssign = 23,
  MinusAssign = 24, StarAssign = 25, SlashAssign = 26, Greater = 27, GreaterEq = 28, LessEq = 29,
  NotEq = 30, Less = 31, EqEq = 32, Comma = 33, Semicolon = 34, Question = 35, Colon = 36,
  Scalar = 37, Array = 38, I2c = 39, Sum = 40, Sleep = 41, End = 42,
};

// Longest identifier the language keeps; a longer one is an invalid token.
inline constexpr int kMaxNameLength = 31;

struct Token {
  Tok kind = Tok::End;
  char text[kMaxNameLength + 1] = {};  // identifier text (scalar, array and keyword tokens)
  int32_t number = 0;                  // value of a number token
  const char* at = nullptr;            // where the token begins in the scanned text
};

// Scans the token at *pos into *out and advances *pos past it (not past the end of the text).
void ScanToken(const char** pos, Token* out);

// The length of the identifier that begins at p (a letter, '_', '@' or '$', then letters, digits
// and '_'), or 0 when none begins there.
size_t IdentifierLength(const char* p);

}  // namespace bayctl
