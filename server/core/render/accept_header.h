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

}  // namespace zb::render
