// Content negotiation for page answers: does a request's Accept header ask for an HTML page?
#pragma once

#include <string_view>

namespace zb::render {

// True when `accept` (the value of one Accept header) lists the media type "text/html" by name
// with a quality above 0. Wildcards ("*/*", "text/*") do not count: a client that takes anything
// (curl, the console client, the tray program, page scripts asking for XML) keeps getting the XML
// page. Type names compare without case; blanks around parts are ignored; a malformed "q"
// parameter counts as 0. Pure function, any thread.
bool AcceptsHtml(std::string_view accept);

// The value of the first header `name` in the request head `head` (request line, headers, maybe
// the empty line and more after it): names compare without case, the value is trimmed of blanks.
// Lines after the first empty line are not looked at. False when there is no such header.
bool FindHeader(std::string_view head, std::string_view name, std::string* value);

// AcceptsHtml of the request's first Accept header; false when it has none.
bool RequestAcceptsHtml(std::string_view head);

}  // namespace zb::render
