// Where posted events go besides the event log: the web GUI's recent-event and notification rings.
//
// The web server registers its two posters when it starts (they take the web GUI's dispatch lock
// and push the record; the recent-event poster then calls the model's event hook) and clears them
// before its handler goes away. While no poster is registered, events reach the log only.
//
// Threads: posting is thread-safe and may nest (a poster may post again on its own thread).
// SetEventRingPosters may be called from any thread; it returns only when no poster that was
// registered before it is still running on another thread, so the owner of the rings may destroy
// them right after clearing. It must therefore not be called while holding a lock that a running
// poster waits for (the dispatch lock).
#pragma once

namespace zb {

struct EventRecord;
struct NotificationRecord;

using RecentEventPoster = void (*)(EventRecord* record);
using NotificationPoster = void (*)(NotificationRecord* record);

// Replaces both posters (null clears one) and waits until the calls of the previous posters made
// by other threads have returned.
void SetEventRingPosters(RecentEventPoster recent, NotificationPoster notification);

// Hands the record to the registered poster; false when there is none (no web server) or the
// record is null.
bool PostToRecentEventRing(EventRecord* record);
bool PostToNotificationRing(NotificationRecord* record);

}  // namespace zb
