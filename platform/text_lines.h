// The lines of a text file's contents: LF or CR LF line ends, a last line with or without an end.
//
// SplitTextLines and JoinTextLines are inverses: joining the lines of a text gives the text back
// byte for byte, so a caller may change some lines and keep every other line and line end as it
// was. Plain functions over values; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zb::platform {

// One line as the text holds it.
struct TextLine {
  std::string text;   // without its line end
  bool crlf = false;  // a CR stood before the LF (or, on a last line without LF, at its end)
  bool eol = true;    // false only for a last line without LF
};

// The lines of `data` in order. An empty text has none; a text that ends with LF has no empty line
// after it.
std::vector<TextLine> SplitTextLines(std::string_view data);

// The text of `lines`: each line's text followed by its own line end.
std::string JoinTextLines(const std::vector<TextLine>& lines);

}  // namespace zb::platform
