#include "server/core/web/tests/reference_page_printer_support.h"

#include <cstdarg>
#include <cstdio>

namespace zb {

namespace {

// Bytes that stand for what the printer must write itself: the library escapes only '&', '<' and
// '>' in texts and writes control bytes as they are. Texts are handed to it with these markers,
// which no text reaches the printer with (every control byte of a text is turned into a marker).
constexpr char kControlMarker = '\x01';  // followed by two hexadecimal digits
constexpr char kQuoteMarker = '\x02';
constexpr char kApostropheMarker = '\x03';

const char kHex[] = "0123456789ABCDEF";

}  // namespace

bool ReferencePagePrinter::Visit(const tinyxml2::XMLText& text) {
  if (text.CData()) return tinyxml2::XMLPrinter::Visit(text);
  const char* value = text.Value();
  if (value == nullptr) value = "";
  // Most texts hold nothing to mark: they go to the library as they are, without a copy.
  const char* p = value;
  while (*p != 0 && static_cast<unsigned char>(*p) >= 0x20 && *p != '"' && *p != '\'') ++p;
  if (*p == 0) {
    PushText(value, false);
    return true;
  }
  std::string marked(value, static_cast<size_t>(p - value));
  for (; *p != 0; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20) {
      marked += kControlMarker;
      marked += kHex[c >> 4];
      marked += kHex[c & 0xF];
    } else if (c == '"') {
      marked += kQuoteMarker;
    } else if (c == '\'') {
      marked += kApostropheMarker;
    } else {
      marked += static_cast<char>(c);
    }
  }
  PushText(marked.c_str(), false);
  return true;
}

void ReferencePagePrinter::Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n > 0) {
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, copy);
    text.resize(static_cast<size_t>(n));
    Write(text.data(), text.size());
  }
  va_end(copy);
}

void ReferencePagePrinter::Write(const char* data, size_t size) {
  // Runs of ordinary bytes are copied whole; only line ends and markers are rewritten.
  size_t run = 0;
  for (size_t i = 0; i < size; ++i) {
    const char c = data[i];
    if (c != '\n' && c != kControlMarker && c != kQuoteMarker && c != kApostropheMarker) continue;
    out_.append(data + run, i - run);
    run = i + 1;
    if (c == '\n') {
      out_ += "\r\n";
    } else if (c == kControlMarker) {
      if (i + 2 < size) {
        out_ += "&#x";
        out_ += data[i + 1];
        out_ += data[i + 2];
        out_ += ';';
        i += 2;
        run = i + 1;
      } else {
        out_ += c;  // a marker without its two digits stays as it came
      }
    } else if (c == kQuoteMarker) {
      out_ += "&quot;";
    } else {
      out_ += "&apos;";
    }
  }
  out_.append(data + run, size - run);
}

void ReferencePagePrinter::Putc(char ch) { Write(&ch, 1); }

}  // namespace zb
