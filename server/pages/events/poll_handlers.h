// The two polls of the page scripts: "ajaxgetevent.cgi" (have new events arrived?) and
// "checkdisktime.cgi" (progress of the running disk surface checks). Both answer small documents
// without stylesheet: root nvl_keepwell_page titled "Ajax Event".
//
// Both run on a web connection thread under the dispatch lock and return a new PageDocument (the
// caller owns it). AjaxGetEvent uses nothing of the storage model, so the front also answers it
// while the driver is lost.
#pragma once

#include "server/core/runtime/request_vocabulary.h"

namespace zb {

class HttpRequest;
class PageDocument;
class WebGuiHandler;
struct SessionInfo;

inline constexpr int kCgiCheckDiskTime = CgiIdOf("checkdisktime.cgi");

// "ajaxgetevent.xml": event_id and change (the change number now, server_state.h). With the
// parameter "change" (the number the asking page was drawn with): event_id "1" when the number
// moved since, else "0"; EventsChanged is left alone. Without it (one poller for the whole
// server): event_id "1" or "2" when EventsChanged held that notice (taken and cleared in one
// exchange, so a notice set meanwhile is not lost), else "0"; with func "ajaxgetevent.cgi" the
// notice is cleared and the answer is "0".
PageDocument* AjaxGetEvent(WebGuiHandler* handler, HttpRequest* request, SessionInfo* session);

// "checkdisktime.xml": one checkdisk (process, diskid, remaining_time when known) per disk of the
// model whose surface check runs, in the model's disk order; none when the driver cannot check
// disks.
PageDocument* AjaxCheckDiskTime(WebGuiHandler* handler, HttpRequest* request, SessionInfo* session);

}  // namespace zb
