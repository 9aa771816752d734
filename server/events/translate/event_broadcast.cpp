/*
 * Posts a record to the recent-event ring; a null record stops before the post.
 */
#include "server/events/translate/event_broadcast.h"

#include "server/model/event_ring_posters.h"

namespace zb {

void BroadcastEvent(EventRecord* record, const void*) {
  if (record == nullptr) return;
  PostToRecentEventRing(record);
}

}  // namespace zb
