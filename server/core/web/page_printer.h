// PagePrinter: writes a page document in the form the web GUI's clients read.
//
// Every line ends with CR LF; each element stands on its own line, indented by four blanks per
// level, an element whose only child is its text on one line. In texts the five special characters
// are written "&amp;", "&lt;", "&gt;", "&quot;" and "&apos;", and every byte below 0x20 as
// "&#x%02X;" (so a TAB is "&#x09;", a line feed "&#x0A;"): a text keeps its exact bytes through
// any XML reader. A compact printer writes no line ends and no indentation between elements (an
// element's text keeps every byte): the form handed to the server's own transformation, whose
// stylesheets never read the blanks between elements. One printer prints one document; one thread
// at a time.
#pragma once

#include <tinyxml2.h>

#include <string>
#include <utility>

namespace zb {

class PagePrinter : public tinyxml2::XMLPrinter {
 public:
  explicit PagePrinter(bool compact = false) : tinyxml2::XMLPrinter(nullptr, compact, 0) {}

  bool Visit(const tinyxml2::XMLText& text) override;
  using tinyxml2::XMLPrinter::Visit;

  // The printed document.
  const std::string& Text() const { return out_; }
  // The printed document, moved out of the printer.
  std::string TakeText() { return std::move(out_); }

 protected:
  void Print(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  void Write(const char* data, size_t size) override;
  void Putc(char ch) override;

 private:
  std::string out_;
};

}  // namespace zb
