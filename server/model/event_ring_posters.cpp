#include "server/model/event_ring_posters.h"

#include <atomic>

namespace {
std::atomic<RecentEventPoster> theRecentPoster{nullptr};
std::atomic<NotificationPoster> theNotificationPoster{nullptr};
}  // namespace

void SetEventRingPosters(RecentEventPoster recent, NotificationPoster notification) {
  theRecentPoster.store(recent);
  theNotificationPoster.store(notification);
}

bool PostToRecentEventRing(EventRecord* record) {
  RecentEventPoster poster = theRecentPoster.load();
  if (poster == nullptr || record == nullptr) return false;
  poster(record);
  return true;
}

bool PostToNotificationRing(NotificationRecord* record) {
  NotificationPoster poster = theNotificationPoster.load();
  if (poster == nullptr || record == nullptr) return false;
  poster(record);
  return true;
}
