#include "server/model/event_ring_posters.h"

#include "platform/mutex.h"

namespace zb {

namespace {

// The registered posters and the number of their calls in progress. Posters run outside the
// mutex (they take the dispatch lock and refresh the model); the count lets a clearing thread wait
// until none of them still runs against the rings it is about to destroy.
struct PosterRegistry {
  zb::Mutex lock;
  zb::CondVar idle;
  RecentEventPoster recent GUARDED_BY(lock) = nullptr;
  NotificationPoster notification GUARDED_BY(lock) = nullptr;
  int running GUARDED_BY(lock) = 0;
};

PosterRegistry& Registry() {
  // Never destroyed: late threads may still post while the process ends.
  static PosterRegistry* registry = new PosterRegistry;
  return *registry;
}

// Poster calls in progress on the calling thread (a poster may post again, or clear, from inside).
thread_local int runningHere = 0;

// Counts one poster call for as long as it lives.
class RunningCall {
 public:
  explicit RunningCall(PosterRegistry& registry) : registry_(registry) { ++runningHere; }
  ~RunningCall() {
    --runningHere;
    zb::MutexLock guard(registry_.lock);
    --registry_.running;
    registry_.idle.NotifyAll();
  }
  RunningCall(const RunningCall&) = delete;
  RunningCall& operator=(const RunningCall&) = delete;

 private:
  PosterRegistry& registry_;
};

template <typename Poster, typename Record>
bool Post(Poster PosterRegistry::*which, Record* record) {
  if (record == nullptr) return false;
  PosterRegistry& registry = Registry();
  Poster poster = nullptr;
  {
    zb::MutexLock guard(registry.lock);
    poster = registry.*which;
    if (poster == nullptr) return false;
    ++registry.running;
  }
  RunningCall call(registry);
  poster(record);
  return true;
}

}  // namespace

void SetEventRingPosters(RecentEventPoster recent, NotificationPoster notification) {
  PosterRegistry& registry = Registry();
  zb::MutexLock guard(registry.lock);
  registry.recent = recent;
  registry.notification = notification;
  // Calls of this thread that enclose this one cannot end while it waits: wait for the others.
  const int own = runningHere;
  while (registry.running > own) registry.idle.Wait(guard);
}

bool PostToRecentEventRing(EventRecord* record) { return Post(&PosterRegistry::recent, record); }

bool PostToNotificationRing(NotificationRecord* record) { return Post(&PosterRegistry::notification, record); }

}  // namespace zb
