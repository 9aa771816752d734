// PagePrinter: writes a page document in the form the web GUI's clients read.
//
// Every line ends with CR LF; each element stands on its own line, indented by four blanks per
// level, an element whose only child is its text on one line. In texts the five special characters
// are written "&amp;", "&lt;", "&gt;", "&quot;" and "&apos;", and every byte below 0x20 as
// "&#x%02X;" (so a TAB is "&#x09;", a line feed "&#x0A;"): a text keeps its exact bytes through
// any XML reader. One printer prints one document; one thread at a time.
#pragma once

#include <tinyxml2.h>

#include <string>

class PagePrinter : public tinyxml2::XMLPrinter {
 public:
  PagePrinter() : tinyxml2::XMLPrinter(nullptr, false, 0) {}

  bool Visit(const tinyxml2::XMLText& text) override;
  using tinyxml2::XMLPrinter::Visit;

  // The printed document.
  const std::string& Text() const { return out_; }

 protected:
  void Print(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  void Write(const char* data, size_t size) override;
  void Putc(char ch) override;

 private:
  std::string out_;
};
