// The answer of a page request: the saved page document as XML, or for a browser the page
// transformed on the server into HTML.
#pragma once

#include <string>

#include "server/core/http/comm_client.h"
#include "server/core/http/http_request.h"
#include "server/core/runtime/console_logger.h"

namespace zb {

// Sends the page document `xml` (printed in memory; `contentType` is that of its page file name)
// as the answer of `request` and returns whether the connection stays open (as ServeFile does).
//
// A request whose Accept header names "text/html" (a browser navigation) gets the page transformed
// with the stylesheet its "xml-stylesheet" instruction names, from "<program folder>/webguiroot/xsl",
// as "text/html"; a page without such an instruction is sent as it is. When the transformation
// fails, the answer is "500 Internal Server Error" with a short HTML page naming the stylesheet, and
// `logger` (a plain console logger when null) gets an error line naming the stylesheet and the
// reason. Every other request gets the document byte for byte with the page headers.
//
// Any connection thread, without the web front's locks (the transformation is the costly part of a
// large page); compiled stylesheets are shared process-wide and compiled again when a stylesheet
// file or one it imports changes.
bool AnswerPage(CommClient* client, const HttpRequest& request, const std::string& xml,
                const std::string& contentType, ConsoleLogger* logger);

}  // namespace zb
