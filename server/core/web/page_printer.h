// PrintPage: writes a page document in the form the web GUI's clients read.
//
// Every line ends with CR LF; each element stands on its own line, indented by four blanks per
// level, an element whose only child is its text on one line. In texts the five special characters
// are written "&amp;", "&lt;", "&gt;", "&quot;" and "&apos;", and every byte below 0x20 as
// "&#x%02X;" (so a TAB is "&#x09;", a line feed "&#x0A;"): a text keeps its exact bytes through
// any XML reader. A compact form writes no line ends and no indentation between elements (an
// element's text keeps every byte): the form handed to the server's own transformation, whose
// stylesheets never read the blanks between elements.
//
// The printed bytes are those of the library's own printer (tinyxml2::XMLPrinter) with the
// rewriting this form has always had on top of it, for every document (the page printer tests
// compare the two byte for byte); it only writes them itself, straight into memory, copying runs
// of bytes that need no escape whole. The other pieces keep the library printer's way: attribute
// values escape the five special characters only, declarations, comments and CDATA sections are
// written as they are, and in all of these a line feed becomes CR LF (and the bytes 0x01 to 0x03
// are rewritten as the earlier printer rewrote them: see AppendPiece).
//
// Threads: any thread; the document is only read, by one printer at a time.
#pragma once

#include <tinyxml2.h>

#include <string>

namespace zb {

// The document printed whole (indented, or compact when `compact`).
std::string PrintPage(const tinyxml2::XMLDocument& doc, bool compact = false);

}  // namespace zb
