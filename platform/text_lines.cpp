/*
 * Cuts a text at each LF and keeps the line end as two flags, from which joining writes the same
 * bytes again.
 */
#include "platform/text_lines.h"

namespace zb::platform {

std::vector<TextLine> SplitTextLines(std::string_view data) {
  std::vector<TextLine> lines;
  size_t pos = 0;
  while (pos < data.size()) {
    const size_t nl = data.find('\n', pos);
    TextLine l;
    if (nl == std::string_view::npos) {
      l.text = data.substr(pos);
      l.eol = false;
      pos = data.size();
    } else {
      l.text = data.substr(pos, nl - pos);
      pos = nl + 1;
    }
    // Only one CR moves into the flag: "a\r\r\n" gives the text "a\r" with crlf set.
    if (!l.text.empty() && l.text.back() == '\r') {
      l.text.pop_back();
      l.crlf = true;
    }
    lines.push_back(std::move(l));
  }
  return lines;
}

std::string JoinTextLines(const std::vector<TextLine>& lines) {
  std::string out;
  for (const TextLine& l : lines) {
    out += l.text;
    if (l.crlf) out += '\r';
    if (l.eol) out += '\n';
  }
  return out;
}

}  // namespace zb::platform
