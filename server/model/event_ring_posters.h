// Where posted events go besides the event log: the web GUI's recent-event and notification rings.
//
// The web server registers its two posters when it starts (they take the web GUI's dispatch lock
// and push the record; the recent-event poster then calls the model's event hook) and clears them
// before it goes away. While no poster is registered, events reach the log only. Register and clear
// from the thread that starts and stops the web server; posting is thread-safe.
#pragma once

struct EventRecord;
struct NotificationRecord;

using RecentEventPoster = void (*)(EventRecord* record);
using NotificationPoster = void (*)(NotificationRecord* record);

// Null clears a poster.
void SetEventRingPosters(RecentEventPoster recent, NotificationPoster notification);

// Hands the record to the registered poster; false when there is none (no web server).
bool PostToRecentEventRing(EventRecord* record);
bool PostToNotificationRing(NotificationRecord* record);
