// Test helper of the page builders: the messages a page document carries, as text. Header-only so
// that page tests of any folder above the web layer can use it without another library.
#pragma once

#include <tinyxml2.h>

#include <string>

#include "server/core/web/page_document.h"

namespace zb {

namespace web_test {

// The "messages" of `doc` as "type: text" lines, each ending in a line feed; "" when none.
inline std::string MessageLines(const PageDocument* doc) {
  std::string out;
  const tinyxml2::XMLElement* messages = doc->root->FirstChildElement("messages");
  for (const tinyxml2::XMLElement* m = messages ? messages->FirstChildElement("message") : nullptr; m;
       m = m->NextSiblingElement("message")) {
    out += std::string(m->Attribute("type")) + ": " + (m->GetText() ? m->GetText() : "") + "\n";
  }
  return out;
}

}  // namespace web_test

}  // namespace zb
