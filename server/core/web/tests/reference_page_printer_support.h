// ReferencePagePrinter: the page printer as it was built on the library's own printer
// (tinyxml2::XMLPrinter with this form's rewriting of what it writes), kept for the tests as the
// reference the production printer (PrintPage) must match byte for byte.
//
// The form: every line ends with CR LF; in texts the five special characters are entities and every
// byte below 0x20 is "&#x%02X;". Texts reach the library with marker bytes (0x01 and two hex digits,
// 0x02, 0x03) that this printer's Write rewrites; the library escapes only '&', '<' and '>' in texts.
// One printer prints one document; one thread at a time.
#pragma once

#include <tinyxml2.h>

#include <string>
#include <utility>

namespace zb {

class ReferencePagePrinter : public tinyxml2::XMLPrinter {
 public:
  explicit ReferencePagePrinter(bool compact = false) : tinyxml2::XMLPrinter(nullptr, compact, 0) {}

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
