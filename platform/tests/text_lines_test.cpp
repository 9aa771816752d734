// Splitting a text into lines and joining them again: line ends, a last line without one, CR that
// is not part of a line end, and the text given back byte for byte.
#include "platform/text_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zb::platform {
namespace {

// A line as "text|flags": 'c' for crlf, 'n' for no line end.
std::string Show(const TextLine& l) { return l.text + "|" + (l.crlf ? "c" : "") + (l.eol ? "" : "n"); }

TEST(TextLines, SplitAndJoinAgain) {
  struct Case {
    std::string data;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"\n", {"|"}},
      {"one", {"one|n"}},
      {"one\ntwo\n", {"one|", "two|"}},
      {"one\r\n\r\ntwo", {"one|c", "|c", "two|n"}},
      {"a\rb\r\n", {"a\rb|c"}},
      {"last\r", {"last|cn"}},
      {"x\n\n\ny", {"x|", "|", "|", "y|n"}},
      {std::string("nul\0in\n", 7), {std::string("nul\0in|", 7)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    const std::vector<TextLine> lines = SplitTextLines(c.data);
    std::vector<std::string> shown;
    for (const TextLine& l : lines) shown.push_back(Show(l));
    EXPECT_EQ(shown, c.lines);
    EXPECT_EQ(JoinTextLines(lines), c.data);
  }
}

}  // namespace
}  // namespace zb::platform
