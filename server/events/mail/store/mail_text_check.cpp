/*
 * Scans a text field for control characters.
 */
#include "server/events/mail/store/mail_text_check.h"

namespace zb {

bool HasControlCharacters(const char* text, size_t size) {
  if (text == nullptr) return false;
  for (size_t i = 0; i < size && text[i] != '\0'; ++i) {
    // Unsigned, so UTF-8 bytes from 0x80 up do not compare below 0x20.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace zb
