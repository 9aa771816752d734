#include "server/core/runtime/sanitize_xml_text.h"

namespace zb {

void SanitizeXmlText(char* text) {
  if (!text) return;
  for (unsigned char* p = reinterpret_cast<unsigned char*>(text); *p; ++p) {
    unsigned char c = *p;
    bool ok = c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0x7F);
    if (!ok) *p = '*';
  }
}

}  // namespace zb
