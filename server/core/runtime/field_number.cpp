#include "server/core/runtime/field_number.h"

#include "server/core/runtime/text_utils.h"

namespace zb {

namespace {

constexpr size_t kMaxDigits = 18;  // below 2^63: no overflow while reading
constexpr size_t kShownText = 24;

}  // namespace

bool ReadFieldNumber(const std::string& text, int64_t low, int64_t high, int64_t* out) {
  size_t i = 0;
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
  std::string shown = EscapeControlCharacters(text.substr(0, kShownText));
  if (text.size() > kShownText) shown += "...";
  return "Invalid " + field + " '" + shown + "': a whole number from " + std::to_string(low) + " to " +
         std::to_string(high) + " is allowed.";
}

bool ReadFieldNumber(const std::string& field, const std::string& text, int low, int high, int* out,
                     std::string* refusal) {
  int64_t value = 0;
  if (!ReadFieldNumber(text, low, high, &value)) {
    if (refusal != nullptr) *refusal = FieldNumberRefusal(field, text, low, high);
    return false;
  }
  *out = static_cast<int>(value);
  return true;
}

}  // namespace zb
