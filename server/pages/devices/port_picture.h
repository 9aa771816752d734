// The port picture ("graphic.cgi", page file graphic.xml, stylesheet graphic.xsl): the connectors of
// the request's controller, four disk positions per port, each with the state of the disk found there.
//
// Threads: a web connection thread under the web GUI's dispatch lock. The returned document is new
// and owned by the caller.
#pragma once

#include <string>

namespace zb {

class HttpRequest;
class PageDocument;
class WebGuiHandler;
struct SessionInfo;

// The number of ports the picture draws for a controller: 10 when its information cannot be read
// (`haveInfo` false) or its product name has fewer than two blanks; by the model word between the
// first and second blank: "186" 10, "1958" 8, "416x_1x" 2, any other channelCount / 4.
int PortCountOf(bool haveInfo, const std::string& productName, int channelCount);

// The handler: refreshes the model and builds the page. Reads no parameter.
PageDocument* ShowGraphic(WebGuiHandler* handler, HttpRequest* request, SessionInfo* session);

}  // namespace zb
