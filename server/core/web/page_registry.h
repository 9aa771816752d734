// The table of page builders by cgi id through which the cgi front reaches the management pages.
//
// The pages sit above the web front: each page family registers its builders here at start-up
// (before the web server starts), and the front looks them up for every request. A cgi id without
// a builder is answered with the builder of the global view (kCgiGlobal).
//
// Threads: registering and looking up are thread-safe (each slot is one atomic word); a builder
// registered while requests run is seen by the next lookup.
#pragma once

namespace zb {

class HttpRequest;
class PageDocument;
class WebGuiHandler;
struct SessionInfo;

// A page builder: takes the parsed request and the caller's session (whose rights it checks),
// returns a new PageDocument named handler->tempDir + its page file name (the caller owns it), or
// null to let the front answer with the global view. Runs on a connection thread under the
// handler's dispatch lock.
using PageBuilder = PageDocument* (*)(WebGuiHandler* handler, HttpRequest* request, SessionInfo* session);

// Sets the builder of `cgiId` (null removes it). False, and nothing changed, for an id outside
// 0 to kCgiIdCount - 1.
bool RegisterPage(int cgiId, PageBuilder builder);

// The builder of `cgiId`, or null when there is none (or the id is out of range).
PageBuilder FindPage(int cgiId);

}  // namespace zb
