/*
 * Turns outside text into a bounded number, or into a refusal sentence that quotes the text. There
 * are two strict parsers, one for plain decimal numbers and one for the hexadecimal tail of an id.
 * Both limit the digit count before their loop, so the running value cannot overflow, and both
 * store the result only after the range check. The overloads that take a field name call a parser
 * first and build the message only when it fails and the caller passed a place for it.
 */
#include "server/core/runtime/field_number.h"

#include <cstdio>

#include "server/core/runtime/text_utils.h"

namespace zb {

namespace {

// Nineteen digits could pass 2^63 - 1. Leading zeros count towards the limit as well.
constexpr size_t kMaxDigits = 18;  // below 2^63: no overflow while reading
constexpr size_t kShownText = 24;
constexpr size_t kMaxIdDigits = 8;  // eight hexadecimal digits fill the 32 bits of an id

// Cuts before escaping, so the limit counts raw characters and no escape is split in half.
std::string ShownText(const std::string& text) {
  std::string shown = EscapeControlCharacters(text.substr(0, kShownText));
  if (text.size() > kShownText) shown += "...";
  return shown;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool ReadFieldNumber(const std::string& text, int64_t low, int64_t high, int64_t* out) {
  size_t i = 0;
  // With a low of 0 or more the '-' is not skipped here, so the digit loop meets it and refuses
  // the text. A lone "-" leaves zero digits and is refused below.
  const bool negative = !text.empty() && text[0] == '-' && low < 0;
  if (negative) i = 1;
  const size_t digits = text.size() - i;
  if (digits == 0 || digits > kMaxDigits) return false;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  if (negative) value = -value;
  if (value < low || value > high) return false;
  *out = value;
  return true;
}

std::string FieldNumberRefusal(const std::string& field, const std::string& text, int64_t low, int64_t high) {
  return "Invalid " + field + " '" + ShownText(text) + "': a whole number from " + std::to_string(low) + " to " +
         std::to_string(high) + " is allowed.";
}

bool ReadFieldNumber(const std::string& field, const std::string& text, int low, int high, int* out,
                     std::string* refusal) {
  // Read in 64 bits so that a number too large for an int fails the range check instead of
  // wrapping. Once it passes, it lies between two ints and the cast loses nothing.
  int64_t value = 0;
  if (!ReadFieldNumber(text, low, high, &value)) {
    if (refusal != nullptr) *refusal = FieldNumberRefusal(field, text, low, high);
    return false;
  }
  *out = static_cast<int>(value);
  return true;
}

bool ReadIdSuffix(const std::string& text, uint32_t high, uint32_t* out) {
  // The last '_' counts, so a name may itself contain underscores.
  const size_t bar = text.rfind('_');
  if (bar == std::string::npos) return false;
  const size_t digits = text.size() - bar - 1;
  if (digits == 0 || digits > kMaxIdDigits) return false;
  uint32_t value = 0;
  for (size_t i = bar + 1; i < text.size(); ++i) {
    const int digit = HexDigit(text[i]);
    if (digit < 0) return false;
    // For "disk_1f" the value goes 1, then 1 * 16 + 15 = 31.
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  if (value > high) return false;
  *out = value;
  return true;
}

std::string FieldIdRefusal(const std::string& field, const std::string& text, uint32_t high) {
  char highText[16];
  std::snprintf(highText, sizeof highText, "%x", high);
  return "Invalid " + field + " '" + ShownText(text) +
         "': an id of the form name_<n> with n a hexadecimal number up to " + highText + " is allowed.";
}

bool ReadFieldId(const std::string& field, const std::string& text, uint32_t high, uint32_t* out,
                 std::string* refusal) {
  if (ReadIdSuffix(text, high, out)) return true;
  if (refusal != nullptr) *refusal = FieldIdRefusal(field, text, high);
  return false;
}

}  // namespace zb
