// Progress samples of running tasks: the ring of the last 20 (tick, progress) samples that a disk or
// an array keeps, the remaining-time estimate made from it, and the two process-wide caches that let
// a device's samples survive the destruction of its model object when the model is rebuilt.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zb {

// The last 20 samples of one device. index points at the newest sample, -1 when the ring is empty.
// Not thread-safe by itself: its owner (a model object) is used under the root's rules.
struct ProgressRing {
  static constexpr int kSlots = 20;
  uint32_t tick[kSlots] = {};
  uint32_t progress[kSlots] = {};
  int index = -1;

  // All 40 values 0 and the index -1.
  void Reset();
  bool Empty() const { return index < 0 || index >= kSlots; }
  // Adds a sample of progress p taken at tick `now` (milliseconds since system start).
  // An unchanged p adds nothing. When the tick went backwards (the counter wrapped) or the progress
  // went backwards (the task restarted), the ring restarts with this one sample, so an estimate is
  // never made across the break. A tick of 0 is stored as 1 (0 marks an empty slot).
  void Add(uint32_t p, uint32_t now);
  // Remaining seconds until progress reaches `full` (20000 for a disk check, 10000 for an array
  // task), from the last two samples; -1 when no estimate exists. Computed in 64 bits and limited
  // to INT32_MAX, so it never overflows.
  int RemainingSeconds(uint32_t full) const;
};

// A device's samples as kept in the caches (168 bytes).
#pragma pack(push, 1)
struct ProgressSampleRecord {
  uint32_t deviceId;
  int32_t ringIndex;  // -1 empty
  uint32_t tick[20];
  uint32_t progress[20];
};
#pragma pack(pop)
static_assert(sizeof(ProgressSampleRecord) == 168);
static_assert(offsetof(ProgressSampleRecord, ringIndex) == 4);
static_assert(offsetof(ProgressSampleRecord, tick) == 8);
static_assert(offsetof(ProgressSampleRecord, progress) == 88);

// Which of the two process-wide caches.
enum class SampleCache { Arrays, Disks };

// Empties the array cache or the disk cache. Any thread (the caches have their own lock).
void ClearArraySampleCache();
void ClearDiskSampleCache();
// Removes the record of that id, if any. Any thread.
void RemoveArraySampleRecord(uint32_t id);
void RemoveDiskSampleRecord(uint32_t id);

// Copies the cached record of id into ring; false (ring reset) when the cache holds none.
bool LoadSampleRecord(SampleCache cache, uint32_t id, ProgressRing& ring);
// Replaces the cached record of id by ring, or only removes it when ring is empty. Any thread.
void StoreSampleRecord(SampleCache cache, uint32_t id, const ProgressRing& ring);
// True when the cache holds no record. Any thread.
bool SampleCacheEmpty(SampleCache cache);

// The tick source for samples: milliseconds since system start, truncated to 32 bits.
// Tests replace it with their own clock; nullptr restores the system clock. Set it before threads
// that sample are started.
using TickSource = uint32_t (*)();
void SetProgressTickSource(TickSource source);
uint32_t ProgressTickNow();

}  // namespace zb
