/*
 * Tests a text character by character and stops at the first refused one; two checks name what
 * they refuse, the case id check names what it allows.
 */
#include "server/pages/settings/field_checks.h"

#include <cstring>

namespace zb {

namespace {

bool IsControl(char c) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed and would count as
  // control characters.
  const auto b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7F;
}

bool PassesWithout(const std::string& text, const char* refused) {
  for (char c : text) {
    if (IsControl(c) || std::strchr(refused, c) != nullptr) return false;
  }
  return true;
}

}  // namespace

bool IsAddressText(const std::string& text) { return PassesWithout(text, " <>,;\"()\\"); }

bool IsDisplayText(const std::string& text) { return PassesWithout(text, "<>\"\\"); }

bool IsCaseIdText(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace zb
