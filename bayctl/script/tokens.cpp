/*
 * Turns script text into tokens, one per call. A scan skips blanks and comments, then tries the
 * end of the text, a number, an identifier and an operator, in that order, and moves the caller's
 * position past what it took. Errors have no separate result: unreadable text comes back as a
 * token of kind Invalid.
 */
#include "bayctl/script/tokens.h"

#include <cstring>

namespace bayctl {

namespace {

bool IsBlank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
int HexDigit(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Skips blanks and complete comments. False when a comment is left open by the end of the text;
// *pos then stays on its "/*".
bool SkipBlanks(const char** pos) {
  const char* p = *pos;
  for (;;) {
    while (IsBlank(*p)) ++p;
    if (p[0] == '/' && p[1] == '*') {
      const char* close = std::strstr(p + 2, "*/");
      if (close == nullptr) {
        *pos = p;
        return false;
      }
      p = close + 2;
      continue;
    }
    *pos = p;
    return true;
  }
}

// A number: "0x" and hexadecimal digits (unsigned, saturating at 0xFFFFFFFF), else decimal digits
// (saturating the same way); an optional u/U and then l/L are skipped.
const char* ScanNumber(const char* p, int32_t* value) {
  // 64 bits hold one step past the 32-bit limit; after that v stops growing while the remaining
  // digits are still consumed. 4294967296 is cut to 0xFFFFFFFF, which the final cast turns into
  // -1.
  uint64_t v = 0;
  // Without a hexadecimal digit after it, "0x" reads as the number 0 and leaves "x" for the next
  // scan. A leading zero alone does not mean octal: 010 is ten.
  if (p[0] == '0' && p[1] == 'x' && HexDigit(p[2]) >= 0) {
    p += 2;
    for (int d; (d = HexDigit(*p)) >= 0; ++p) v = v > 0xFFFFFFFFull ? v : v * 16 + static_cast<unsigned>(d);
  } else {
    for (; IsDigit(*p); ++p) v = v > 0xFFFFFFFFull ? v : v * 10 + static_cast<unsigned>(*p - '0');
  }
  if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull;
  // The order is fixed: "5ul" is one number, but "5lu" leaves "u" behind as a name.
  if (*p == 'u' || *p == 'U') ++p;
  if (*p == 'l' || *p == 'L') ++p;
  *value = static_cast<int32_t>(static_cast<uint32_t>(v));
  return p;
}

struct Operator {
  const char* text;
  Tok kind;
};
// Two-character operators first, so that they are taken greedily.
constexpr Operator kOperators[] = {
    {"&&", Tok::AndAnd},     {"||", Tok::OrOr},        {"<<", Tok::Shl},         {">>", Tok::Shr},
    {"+=", Tok::PlusAssign}, {"-=", Tok::MinusAssign}, {"*=", Tok::StarAssign},  {"/=", Tok::SlashAssign},
    {">=", Tok::GreaterEq},  {"<=", Tok::LessEq},      {"!=", Tok::NotEq},       {"==", Tok::EqEq},
    {"!", Tok::Not},         {"&", Tok::And},          {"|", Tok::Or},           {"~", Tok::Tilde},
    {"^", Tok::Xor},         {"%", Tok::Percent},      {"=", Tok::Assign},       {"(", Tok::LParen},
    {")", Tok::RParen},      {"[", Tok::LBracket},     {"]", Tok::RBracket},     {"{", Tok::LBrace},
    {"}", Tok::RBrace},      {"+", Tok::Plus},         {"-", Tok::Minus},        {"*", Tok::Star},
    {"/", Tok::Slash},       {">", Tok::Greater},      {"<", Tok::Less},         {",", Tok::Comma},
    {";", Tok::Semicolon},   {"?", Tok::Question},     {":", Tok::Colon},
};

}  // namespace

size_t IdentifierLength(const char* p) {
  if (!IsLetter(*p) && *p != '_' && *p != '@' && *p != '$') return 0;
  const char* end = p + 1;
  while (IsLetter(*end) || IsDigit(*end) || *end == '_') ++end;
  return static_cast<size_t>(end - p);
}

void ScanToken(const char** pos, Token* out) {
  out->text[0] = '\0';
  out->number = 0;
  out->at = *pos;
  if (!SkipBlanks(pos)) {
    out->kind = Tok::Invalid;  // a comment the text ends inside
    // SkipBlanks may have moved past blanks, so the start is taken again. The position stays on
    // the comment, and a repeated scan fails at the same place.
    out->at = *pos;
    return;
  }
  const char* p = *pos;
  out->at = p;
  // Tested before the operators, or "//" would scan as two Slash tokens.
  if (*p == '\0' || (p[0] == '/' && p[1] == '/')) {
    out->kind = Tok::End;  // the scanner stays here
    return;
  }
  if (IsDigit(*p)) {
    out->kind = Tok::Number;
    *pos = ScanNumber(p, &out->number);
    return;
  }
  if (const size_t length = IdentifierLength(p); length > 0) {
    const char* start = p;
    p += length;
    *pos = p;
    // The position is already past the whole name and text stays empty. A name of 31 characters
    // still fits with its terminator.
    if (length > static_cast<size_t>(kMaxNameLength)) {
      out->kind = Tok::Invalid;
      return;
    }
    std::memcpy(out->text, start, length);
    out->text[length] = '\0';
    if (start[0] == '@') {
      out->kind = Tok::Array;
    } else if (std::strcmp(out->text, "i2c") == 0) {
      out->kind = Tok::I2c;
    } else if (std::strcmp(out->text, "sum") == 0) {
      out->kind = Tok::Sum;
    } else if (std::strcmp(out->text, "sleep") == 0) {
      out->kind = Tok::Sleep;
    } else {
      out->kind = Tok::Scalar;
    }
    return;
  }
  for (const Operator& op : kOperators) {
    const size_t n = std::strlen(op.text);
    if (std::strncmp(p, op.text, n) == 0) {
      out->kind = op.kind;
      *pos = p + n;
      return;
    }
  }
  // Stepping over one byte lets the next scan make progress.
  out->kind = Tok::Invalid;
  *pos = p + 1;
}

}  // namespace bayctl
