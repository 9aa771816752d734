#include "server/core/runtime/sanitize_xml_text.h"

namespace zb {

void SanitizeXmlText(char* text) {
  if (!text) return;
  for (unsigned char* p = reinterpret_cast<unsigned char*>(text); *p; ++p) {
    if (!IsKeptXmlTextByte(*p)) *p = '*';
  }
}

size_t KeptXmlTextLength(const char* text) {
  if (!text) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  for (;; ++p) {
    // 0x20 to 0x7F in one comparison (NUL falls outside), then the three kept controls.
    if (static_cast<unsigned char>(*p - 0x20) < 0x60) continue;
    if (*p == 0 || !IsKeptXmlTextByte(*p)) break;
  }
  return static_cast<size_t>(p - reinterpret_cast<const unsigned char*>(text));
}

}  // namespace zb
