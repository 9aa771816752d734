/*
 * Keeps recent progress samples in a ring and estimates the time left from the newest two. Two
 * process-wide maps from device id to a saved ring, one for arrays and one for disks, share a
 * single lock; storing from one model object and loading into its successor carries the samples
 * over. Sample times come from ProgressTickNow, which uses the steady clock unless a replacement
 * source is set.
 */
#include "server/model/progress_samples.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <map>

#include "platform/mutex.h"

namespace zb {

void ProgressRing::Reset() {
  std::memset(tick, 0, sizeof tick);
  std::memset(progress, 0, sizeof progress);
  index = -1;
}

void ProgressRing::Add(uint32_t p, uint32_t now) {
  if (now == 0) now = 1;
  if (!Empty()) {
    // The newest tick therefore tells when the figure last changed, not when it was last read.
    if (progress[index] == p) return;
    // A counter that wrapped, or a task that started again from a lower figure: the old samples
    // say nothing about the new run.
    if (now < tick[index] || p < progress[index]) {
      Reset();
      tick[0] = now;
      progress[0] = p;
      index = 0;
      return;
    }
  }
  int i = Empty() ? 0 : (index + 1) % kSlots;
  tick[i] = now;
  progress[i] = p;
  index = i;
}

int ProgressRing::RemainingSeconds(uint32_t full) const {
  if (Empty()) return -1;
  // The sample before slot 0 is in slot 19. While the ring has not yet gone round, that slot has
  // tick 0 and no estimate is made.
  int j = index == 0 ? kSlots - 1 : index - 1;
  if (tick[j] == 0 || tick[j] == tick[index] || progress[j] == progress[index]) return -1;
  if (tick[index] < tick[j] || progress[index] < progress[j]) return -1;
  if (progress[index] >= full) return 0;
  uint64_t left = static_cast<uint64_t>(full - progress[index]);
  uint64_t elapsed = static_cast<uint64_t>(tick[index] - tick[j]);
  // Ticks are milliseconds, hence the factor 1000. From 100 at tick 1000 to 150 at tick 6000, with
  // full at 10000, 9850 * 5000 / 50000 gives 985 seconds.
  uint64_t done = static_cast<uint64_t>(progress[index] - progress[j]) * 1000u;
  uint64_t seconds = left * elapsed / done;
  return static_cast<int>(std::min<uint64_t>(seconds, INT_MAX));
}

namespace {

struct Caches {
  zb::Mutex lock;
  std::map<uint32_t, ProgressSampleRecord> arrays GUARDED_BY(lock);
  std::map<uint32_t, ProgressSampleRecord> disks GUARDED_BY(lock);
  std::map<uint32_t, ProgressSampleRecord>& Of(SampleCache c) REQUIRES(lock) {
    return c == SampleCache::Arrays ? arrays : disks;
  }
};

// Never destroyed: threads that still run at exit may touch it.
Caches& TheCaches() {
  static Caches* caches = new Caches;
  return *caches;
}

uint32_t SystemTick() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::atomic<TickSource> tickSource{nullptr};

}  // namespace

void ClearArraySampleCache() {
  zb::MutexLock g(TheCaches().lock);
  TheCaches().arrays.clear();
}
void ClearDiskSampleCache() {
  zb::MutexLock g(TheCaches().lock);
  TheCaches().disks.clear();
}
void RemoveArraySampleRecord(uint32_t id) {
  zb::MutexLock g(TheCaches().lock);
  TheCaches().arrays.erase(id);
}
void RemoveDiskSampleRecord(uint32_t id) {
  zb::MutexLock g(TheCaches().lock);
  TheCaches().disks.erase(id);
}

bool LoadSampleRecord(SampleCache cache, uint32_t id, ProgressRing& ring) {
  ring.Reset();
  zb::MutexLock g(TheCaches().lock);
  auto& map = TheCaches().Of(cache);
  auto it = map.find(id);
  if (it == map.end()) return false;
  const ProgressSampleRecord& r = it->second;
  // An index outside 0 to 19 becomes -1, so the ring reads as empty instead of being indexed out
  // of bounds.
  ring.index = (r.ringIndex >= 0 && r.ringIndex < ProgressRing::kSlots) ? r.ringIndex : -1;
  std::memcpy(ring.tick, r.tick, sizeof ring.tick);
  std::memcpy(ring.progress, r.progress, sizeof ring.progress);
  return true;
}

void StoreSampleRecord(SampleCache cache, uint32_t id, const ProgressRing& ring) {
  zb::MutexLock g(TheCaches().lock);
  auto& map = TheCaches().Of(cache);
  // Erased first because emplace leaves an existing record unchanged.
  map.erase(id);
  if (ring.Empty()) return;
  ProgressSampleRecord r{};
  r.deviceId = id;
  r.ringIndex = ring.index;
  std::memcpy(r.tick, ring.tick, sizeof r.tick);
  std::memcpy(r.progress, ring.progress, sizeof r.progress);
  map.emplace(id, r);
}

bool SampleCacheEmpty(SampleCache cache) {
  zb::MutexLock g(TheCaches().lock);
  return TheCaches().Of(cache).empty();
}

void SetProgressTickSource(TickSource source) { tickSource.store(source); }

uint32_t ProgressTickNow() {
  TickSource s = tickSource.load();
  return s != nullptr ? s() : SystemTick();
}

}  // namespace zb
