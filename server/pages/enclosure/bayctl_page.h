// "bayctl.cgi": the enclosure page. Lists one `slot` per disk of every controller and every
// property that the enclosure script library reports, with the texts of their values; writes a
// property's value ("indexthreshold" + "valuethreshold") or the buzzer ("indexbuzzer").
//
// Writes need a device right of the session user; without one nothing is written and the page
// carries "Insufficient privilege!". The event of a change is built from the library's own
// property name and value texts (read before and after the write), never from posted texts, and
// is logged only when the library accepted the write. Every write answers on the page: the change
// in words as information ("Temperature Threshold(C) change (50 - 45).", "The buzzer has been
// silenced."), or the reason as an error. The page carries the shared frame blocks (controller
// list, flash support, driver list) like every management page.
//
// Every library call is made under EnclosureLibraryLock. The builders run on a web connection
// thread under the web GUI's dispatch lock; each returns a new PageDocument named
// handler->tempDir + "bayctl.xml" that the caller (the cgi front) owns.
#pragma once

class HttpRequest;
class PageDocument;
class WebGuiHandler;
struct SessionInfo;

// The page cgi id of "bayctl.cgi".
inline constexpr int kCgiBayctl = 87;

// The page itself: slots, properties, and "Failed to get SAF-TE Enclosure Information." when the
// library lists no property twice (100 ms apart).
PageDocument* ShowBayctl(WebGuiHandler* handler, HttpRequest* request);

// The handler of "bayctl.cgi": the requested write (see above), then ShowBayctl.
PageDocument* ManageBayctl(WebGuiHandler* handler, HttpRequest* request, SessionInfo* session);

// Registers "bayctl.cgi" with the cgi front. Called once at start-up.
void RegisterEnclosurePages();

// The pause between two listing tries and after a buzzer write (milliseconds). Tests install one
// that does not wait; nullptr restores the real one. Call before requests are served.
using BayctlSleeper = void (*)(int ms);
void SetBayctlSleeper(BayctlSleeper sleeper);
