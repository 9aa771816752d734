/*
 * Picks single values out of XML answers by plain text search, without parsing the document, so
 * entities stay as written and comments are not skipped. The functions share no state; a value
 * that is not found comes back as an empty string.
 */
#include "tests/support/page_text.h"

#include <cctype>

namespace zb::test {

std::string RepoPath(const std::string& relative) { return std::string(ZB_SOURCE_DIR) + "/" + relative; }

std::string XmlElementText(const std::string& xml, const std::string& name, size_t from) {
  // The closing ">" is part of the search, so an element written with attributes does not match.
  const std::string open = "<" + name + ">";
  size_t at = xml.find(open, from);
  if (at == std::string::npos) return "";
  at += open.size();
  const size_t end = xml.find("</" + name + ">", at);
  return end == std::string::npos ? "" : xml.substr(at, end - at);
}

namespace {
bool WordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }
}  // namespace

std::string XmlFirstAttribute(const std::string& xml, const std::string& element, const std::string& attribute) {
  const std::string open = "<" + element;
  const std::string key = attribute + "=\"";
  for (size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
    const size_t name = at + open.size();
    // A search for "<disk" also stops at "<disks"; the "s" after it gives that away.
    if (name < xml.size() && WordChar(xml[name])) continue;  // a longer element name
    const size_t tagEnd = xml.find('>', name);
    if (tagEnd == std::string::npos) return "";
    for (size_t k = xml.find(key, name); k != std::string::npos && k < tagEnd; k = xml.find(key, k + 1)) {
      if (WordChar(xml[k - 1])) continue;  // the end of a longer attribute name
      const size_t value = k + key.size();
      const size_t close = xml.find('"', value);
      // An empty value is passed over, and the search goes on to later elements.
      if (close == std::string::npos || close > tagEnd || close == value) continue;
      return xml.substr(value, close - value);
    }
  }
  return "";
}

std::string PageTitle(const std::string& xml) {
  size_t at = xml.find("<nvl_keepwell_page title=\"");
  if (at == std::string::npos) return "";
  // The length of the searched text, which moves at to the first character of the title.
  at += 26;
  return xml.substr(at, xml.find('"', at) - at);
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace zb::test
