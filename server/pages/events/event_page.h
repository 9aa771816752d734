// "event.cgi": the event page, which pages through the event log, lists the events newer than a
// time the page's script got from its previous answer, drains the recent-event rings for the tray
// program, and clears the log.
//
// Every builder runs on a web connection thread under the web GUI's dispatch lock (the rings have
// a lock of their own; the tray's drain takes no other, see tray_frame.h) and returns a new PageDocument named handler->tempDir + "event.xml"; the caller
// owns it. The log is read in one backward pass per request (event_log_reader.h).
#pragma once

#include <cstdint>
#include <string>

#include "server/core/runtime/request_vocabulary.h"

namespace zb {

class HttpRequest;
class PageDocument;
class WebGuiHandler;
struct SessionInfo;

inline constexpr int kCgiEvent = CgiIdOf("event.cgi");
// Records per page in the paging mode.
inline constexpr int kEventPageSize = 30;

// The handler of "event.cgi" (also reached through "tray.cgi" func "GetEvent"): func "ClearEvent"
// clears the log when the session's user holds the clear-event right (else the page carries
// "Insufficient privilege!"); then the page of the driver's interface generation.
PageDocument* ManageEvents(WebGuiHandler* handler, HttpRequest* request, SessionInfo* session);

// The page for interface generations below 3: ordinary records and the recent-event ring only.
PageDocument* ShowEventPage(WebGuiHandler* handler, HttpRequest* request);

// The page from generation 3 on: long records, both rings, and the "queue"/"alarm" drain.
PageDocument* ShowEventPageV3(WebGuiHandler* handler, HttpRequest* request);

// Reads a decimal number as the page reads "time" and "NextPageNum": optional blanks, an optional
// sign, then the leading digits; 0 when there are none. A value beyond the 64-bit range is held at
// the nearest end of that range.
int64_t ParseLeadingDecimal(const std::string& text);

// An event time as the page writes it: "%d/%d/%d %d:%d:%d" (year in full, no leading zeros).
std::string EventTimeText(uint32_t packedTime);

// Registers event.cgi, tray.cgi, ajaxgetevent.cgi and checkdisktime.cgi with the cgi front, and the
// tray's drain without its frame (the "queue" part of the generation-3 page) with the web front. Called
// once at start-up, before the server starts.
void RegisterEventPages();

}  // namespace zb
