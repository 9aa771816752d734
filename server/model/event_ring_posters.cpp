#include "server/model/event_ring_posters.h"

#include <condition_variable>
#include <mutex>

namespace {

// The registered posters and the number of their calls in progress. Posters run outside the
// mutex (they take the dispatch lock and refresh the model); the count lets a clearing thread wait
// until none of them still runs against the rings it is about to destroy.
struct PosterRegistry {
  std::mutex lock;
  std::condition_variable idle;
  RecentEventPoster recent = nullptr;
  NotificationPoster notification = nullptr;
  int running = 0;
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
    std::lock_guard<std::mutex> guard(registry_.lock);
    --registry_.running;
    registry_.idle.notify_all();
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
    std::lock_guard<std::mutex> guard(registry.lock);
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
  std::unique_lock<std::mutex> guard(registry.lock);
  registry.recent = recent;
  registry.notification = notification;
  // Calls of this thread that enclose this one cannot end while it waits: wait for the others.
  const int own = runningHere;
  registry.idle.wait(guard, [&] { return registry.running <= own; });
}

bool PostToRecentEventRing(EventRecord* record) { return Post(&PosterRegistry::recent, record); }

bool PostToNotificationRing(NotificationRecord* record) { return Post(&PosterRegistry::notification, record); }
