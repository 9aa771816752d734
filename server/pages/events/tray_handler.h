// "tray.cgi": the requests of the tray program, routed to the handlers of the full pages.
//
// Admission (who may call it without a session) is the cgi front's business; this handler only
// routes. Runs on a web connection thread under the dispatch lock; returns a new PageDocument that
// the caller owns (null lets the front answer with the global view).
#pragma once

namespace zb {

class HttpRequest;
class PageDocument;
class WebGuiHandler;
struct SessionInfo;

// func "GetEvent": the event page (with "queue" the rings are drained); "UnplugDisk": the device
// page's removal of "devid"; "UnplugArray": the array page's removal of "devid"; anything else
// or no func: the array page after a refresh of the model (the device list).
PageDocument* ServeTray(WebGuiHandler* handler, HttpRequest* request, SessionInfo* session);

}  // namespace zb
