// Helpers of the task tests: a settable clock for the task store and the scheduler, local times
// made from calendar dates in the zone in force, and task records filled as the task pages fill
// them. Not thread-safe (one test at a time per process).
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "server/model/task_record.h"

namespace zb {

namespace tasks_test {

// The store's clock reads this value while SetTestClock is in force.
void SetTestClock(PackedTime now);
// Back to the local time.
void ClearTestClock();

// The calendar time of a local date and time (mktime with the zone's own daylight-saving rule).
std::time_t LocalInstant(int year, int month, int day, int hour, int minute, int second);
// The packed local time of a calendar time.
PackedTime Packed(std::time_t t);

// A task of these flags (TaskFlags::Enabled is added) named `name` for device `id`.
TaskRecord MakeTask(const char* name, uint32_t flags, uint32_t id, PackedTime start, uint32_t day = 0,
                    uint32_t interval = 0, PackedTime end = kNoEndDate);

// The raw bytes of the task file ("" when missing).
std::string TaskFileBytes();
// Replaces the task file with these bytes.
void WriteTaskFileBytes(const std::string& bytes);

// Sets TZ (and tzset) for its lifetime; restores the previous value afterwards.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone);
  ~ScopedZone();
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

}  // namespace tasks_test

}  // namespace zb
