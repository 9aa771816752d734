/*
 * Creates an element and its text node from the same document, as TinyXML-2 requires for nodes
 * that are joined. The string form makes a cleaned copy only when the text needs one; the number
 * form writes its digits directly.
 */
#include "server/core/runtime/text_element.h"

#include <charconv>
#include <string>

#include "server/core/runtime/sanitize_xml_text.h"

namespace zb {

tinyxml2::XMLElement* TextElement(tinyxml2::XMLDocument* doc, const char* name, const char* text) {
  if (!doc || !name) return nullptr;
  tinyxml2::XMLElement* element = doc->NewElement(name);
  const char* value = text ? text : "";
  // Most texts hold nothing to replace: the document copies them as they are.
  const size_t kept = KeptXmlTextLength(value);
  if (value[kept] == 0) {
    element->InsertEndChild(doc->NewText(value));
    return element;
  }
  // The cleaning can start at `kept`, since the characters before it need no change.
  std::string copy = value;
  SanitizeXmlText(copy.data() + kept);
  element->InsertEndChild(doc->NewText(copy.c_str()));
  return element;
}

tinyxml2::XMLElement* TextElement(tinyxml2::XMLDocument* doc, const char* name, int value) {
  if (!doc || !name) return nullptr;
  // The longest value, -2147483648, takes 11 characters; one byte is held back for the terminator.
  char buf[16];  // what "%d" writes
  *std::to_chars(buf, buf + sizeof buf - 1, value).ptr = '\0';
  tinyxml2::XMLElement* element = doc->NewElement(name);
  element->InsertEndChild(doc->NewText(buf));
  return element;
}

}  // namespace zb
