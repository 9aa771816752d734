// "bayctl.cgi": the enclosure page. Lists one `slot` per disk of every controller and every
// property that the enclosure script library reports, with the texts of their values; writes a
// property's value ("indexthreshold" + "valuethreshold") or the buzzer ("indexbuzzer").
//
// Writes need a device right of the session user; without one nothing is written and the page
// carries "Insufficient privilege!". The event of a change is built from the library's own
// property name and value texts (of its latest listing), never from posted texts, and
// is logged only when the library accepted the write. Every write answers on the page: the change
// in words as information ("Temperature Threshold(C) change (50 - 45).", "The buzzer has been
// silenced."), or the reason as an error. The page carries the shared frame blocks (controller
// list, flash support, driver list) like every management page.
//
// The page runs no script itself: the enclosure runner (core/runtime/enclosure_runner.h) lists and
// writes, and the page waits for it at most one second in all (a listing begun after the request,
// a write's result). When the wait runs out the page shows the latest listing, and a write still
// running answers that it was sent and that the event log will show whether it was accepted (its
// outcome is logged when it ends: the change, or the refusal as a warning). Before any listing
// exists the page says the properties are still being read. The builders run on a web connection
// thread under the web GUI's dispatch lock; each returns a new PageDocument named
// handler->tempDir + "bayctl.xml" that the caller (the cgi front) owns.
#pragma once

#include "server/core/runtime/request_vocabulary.h"

namespace zb {

class HttpRequest;
class PageDocument;
class WebGuiHandler;
struct SessionInfo;

// The page cgi id of "bayctl.cgi".
inline constexpr int kCgiBayctl = CgiIdOf("bayctl.cgi");

// The page itself: slots, properties, and "Failed to get SAF-TE Enclosure Information." when the
// library's latest listing has no property (a listing retries once, 100 ms later).
PageDocument* ShowBayctl(WebGuiHandler* handler, HttpRequest* request);

// The handler of "bayctl.cgi": the requested write (see above), then ShowBayctl.
PageDocument* ManageBayctl(WebGuiHandler* handler, HttpRequest* request, SessionInfo* session);

// Registers "bayctl.cgi" with the cgi front. Called once at start-up.
void RegisterEnclosurePages();

// The pause between two listing tries and after a buzzer write (milliseconds). Tests install one
// that does not wait; nullptr restores the real one. Call before requests are served.
using BayctlSleeper = void (*)(int ms);
void SetBayctlSleeper(BayctlSleeper sleeper);

}  // namespace zb
