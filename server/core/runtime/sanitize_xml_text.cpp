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
  while (*p != 0 && IsKeptXmlTextByte(*p)) ++p;
  return static_cast<size_t>(p - reinterpret_cast<const unsigned char*>(text));
}

}  // namespace zb
