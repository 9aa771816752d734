// The HTML text of a transformation's result, written here instead of by the library's HTML
// serialiser: the same bytes (libxml2 2.9's rules for output method "html" without indentation in
// UTF-8: its element table for empty elements and omitted end tags, its boolean attributes, URI
// escaping of href, action and src, raw script and style texts), at a small part of its cost:
// each text and value is scanned once, one needing no entity, quote or URI escaping (most of
// them) is copied as it is, and the output gathers in blocks before it is appended to the string.
//
// Only what pages produce is written: elements and attributes without namespaces, texts,
// comments and the document type. For anything else (another output method or encoding,
// indentation, another node kind, a control byte the library would write as a character
// reference) WriteHtmlResult returns false and the caller lets the library write the result.
// Pure function of its arguments apart from what the library itself does to the result (the
// Content-Type meta element of the head is set first, as the library does); any thread.
//
// The bytes are those of the 2.9 series of libxml2 and of no other: another version's serialiser
// may write the same result differently. So the writer reads once, when the program starts, which
// libxml2 it runs with (the library's own version number, not the one it was built against), and on
// any version outside 2.9 it declines every result: the library's serialiser writes them all.
#pragma once

#include <libxml/tree.h>
#include <libxslt/xsltInternals.h>

#include <string>

namespace zb::render {

// The libxml2 versions the writer was written for, as the library numbers them (2.9.14 is 20914):
// from kHtmlWriterLibxmlFirst up to, not including, kHtmlWriterLibxmlEnd.
inline constexpr int kHtmlWriterLibxmlFirst = 20900;
inline constexpr int kHtmlWriterLibxmlEnd = 21000;
bool HtmlWriterSupportsLibxml(int version);
// The version of the libxml2 the process runs with, read when the program starts.
int RunningLibxmlVersion();

// Writes the result `result` of the stylesheet `style` into *out (appended). False when it is
// not of the form described above, or when the running libxml2 is not one the writer was written
// for; *out may then hold a part and is to be discarded.
bool WriteHtmlResult(xsltStylesheetPtr style, xmlDocPtr result, std::string* out);
// The same as if the process ran with libxml2 `version`.
bool WriteHtmlResultForLibxml(int version, xsltStylesheetPtr style, xmlDocPtr result, std::string* out);

}  // namespace zb::render
