// Reading the answers of the real server in end-to-end tests: the repository's files and the parts
// of an XML page the tests assert on. Plain functions on strings; any thread.
#pragma once

#include <cstddef>
#include <string>

namespace zb::test {

// "<repository>/<relative>".
std::string RepoPath(const std::string& relative);

// The text of the first element `name` at or after `from` in an XML answer, or "".
std::string XmlElementText(const std::string& xml, const std::string& name, size_t from = 0);

// The value of attribute `attribute` of the first element `element` that has it, or "".
std::string XmlFirstAttribute(const std::string& xml, const std::string& element, const std::string& attribute);

// The title attribute of the page element of an XML page, or "" when the answer has none.
std::string PageTitle(const std::string& xml);

// How often `what` stands in `text` (a log, a page, a program's output); occurrences that overlap
// count each.
size_t CountOf(const std::string& text, const std::string& what);

}  // namespace zb::test
