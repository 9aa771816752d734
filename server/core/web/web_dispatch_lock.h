// The web GUI's dispatch lock as seen by the background threads, and the lock order around it.
//
// Lock order. Every thread that takes more than one of these takes them in this order:
//   1. the web GUI's dispatch lock (WebGuiHandler::dispatchLock; re-entrant), taken by the cgi
//      front for every page and command, by the event posters, and by the monitor thread around a
//      driver re-open and around its progress sampling;
//   2. the driver re-open lock (ReopenDriver);
//   3. the storage model's root gate: the wait of RaidSystem::GetInstance while the root is busy
//      (and its build lock when it makes a new root), the busy mark of RaidSystem::Refresh, and
//      RaidSystem::SamplingScope.
// The lock of the recent-event rings and the lock of the tray's kept frame (web_gui_handler.h,
// tray_frame.h) are leaves: taken after any of these, and nothing is taken while one is held.
// A thread takes the dispatch lock before it asks for the root, so it never holds the root gate
// while it waits for the dispatch lock: whoever holds the root busy, a SamplingScope or a root under
// construction must not take the dispatch lock unless it already holds it.
//
// Lifetime: the lock belongs to the WebGuiHandler of ServerState.webServer and is reachable only
// while that pointer is set. The shutdown sets ServerFlags::ShuttingDown and then waits for the
// monitor thread before it deletes the web server; the monitor takes the lock only while the
// shutdown bit is clear. Before the web server exists (early start-up) no page runs, and the
// background threads go on without the lock.
#pragma once

namespace zb {

class SectionLock;

// The dispatch lock of the web server in ServerState.webServer, or null while there is none (a
// SectionLockGuard on null does nothing). Any thread; valid as long as that web server lives.
SectionLock* WebDispatchLock();

}  // namespace zb
