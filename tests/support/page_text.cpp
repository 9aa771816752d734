#include "tests/support/page_text.h"

#include <regex>

namespace zb::test {

std::string RepoPath(const std::string& relative) { return std::string(ZB_SOURCE_DIR) + "/" + relative; }

std::string XmlElementText(const std::string& xml, const std::string& name, size_t from) {
  const std::string open = "<" + name + ">";
  size_t at = xml.find(open, from);
  if (at == std::string::npos) return "";
  at += open.size();
  const size_t end = xml.find("</" + name + ">", at);
  return end == std::string::npos ? "" : xml.substr(at, end - at);
}

std::string XmlFirstAttribute(const std::string& xml, const std::string& element, const std::string& attribute) {
  std::smatch m;
  if (!std::regex_search(xml, m, std::regex("<" + element + "\\b[^>]*\\b" + attribute + "=\"([^\"]+)\""))) return "";
  return m[1];
}

std::string PageTitle(const std::string& xml) {
  size_t at = xml.find("<nvl_keepwell_page title=\"");
  if (at == std::string::npos) return "";
  at += 26;
  return xml.substr(at, xml.find('"', at) - at);
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace zb::test
