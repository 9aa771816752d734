// TaskRecord: one scheduled task as the task file "nvlzbtask.dat" stores it, 253 bytes per slot,
// little-endian integers, no gaps. A plain value type: copied whole between the store, the
// scheduler and the pages; owns nothing; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "server/events/log/packed_time.h"

namespace zb {

// Bits of TaskRecord::flags.
namespace TaskFlags {
inline constexpr uint32_t Verify = 0x1;         // verify the target array
inline constexpr uint32_t Rebuild = 0x2;        // rebuild the target array
inline constexpr uint32_t Enabled = 0x4;
inline constexpr uint32_t Smart = 0x8;          // disk target: S.M.A.R.T. check of the disk
inline constexpr uint32_t SurfaceCheck = 0x10;  // check the disk's surface for bad sectors
inline constexpr uint32_t Once = 0x100;
inline constexpr uint32_t Daily = 0x200;
inline constexpr uint32_t Weekly = 0x400;
inline constexpr uint32_t Monthly = 0x800;
inline constexpr uint32_t Repair = 0x1000;      // with SurfaceCheck: repair the bad sectors found
inline constexpr uint32_t EveryHours = 0x2000;
inline constexpr uint32_t EveryMinutes = 0x4000;
inline constexpr uint32_t HealthCheck = 0x8000;  // check the health of all disks
}  // namespace TaskFlags

// Bits of TaskRecord::status (kept only in the scheduler's copies).
namespace TaskStatus {
inline constexpr uint8_t Started = 0x1;
inline constexpr uint8_t TargetMissing = 0x2;
inline constexpr uint8_t StartFailed = 0x8;
inline constexpr uint8_t FireMask = 0x0F;  // a task fires only while these bits are 0
}  // namespace TaskStatus

inline constexpr int kTaskNameSize = 64;
inline constexpr int kTaskKeySize = 60;
inline constexpr int kTaskTargetNameSize = 32;
// The key of a disk task aimed at every disk.
inline constexpr uint8_t kAllDisksKey = 17;
// End date of a task that never ends.
inline constexpr PackedTime kNoEndDate = 0xFFFFFFFFu;

#pragma pack(push, 1)
struct TaskRecord {
  uint32_t deviceId;                     // 0 target disk or array, resolved when read; never stored
  char name[kTaskNameSize];              // 4 NUL-terminated
  uint8_t key[kTaskKeySize];             // 68 target key, zero-padded; first byte 0: free slot
  uint32_t flags;                        // 128 TaskFlags
  uint8_t status;                        // 132 TaskStatus, scheduler copies only
  uint8_t creatorData[64];               // 133 kept as the task's creator wrote it
  char targetName[kTaskTargetNameSize];  // 197 target name for events
  PackedTime created;                    // 229 with the key, identifies the task
  PackedTime modified;                   // 233
  PackedTime start;                      // 237 first date and time of day at which it fires
  PackedTime end;                        // 241 end date, kNoEndDate for none
  uint32_t day;                          // 245 day interval / weekday / day of month / last run
  uint32_t interval;                     // 249 weeks / months / hours or minutes
};
#pragma pack(pop)

inline constexpr size_t kTaskSlotSize = 253;
static_assert(sizeof(TaskRecord) == kTaskSlotSize);
static_assert(offsetof(TaskRecord, name) == 4);
static_assert(offsetof(TaskRecord, key) == 68);
static_assert(offsetof(TaskRecord, flags) == 128);
static_assert(offsetof(TaskRecord, status) == 132);
static_assert(offsetof(TaskRecord, creatorData) == 133);
static_assert(offsetof(TaskRecord, targetName) == 197);
static_assert(offsetof(TaskRecord, created) == 229);
static_assert(offsetof(TaskRecord, modified) == 233);
static_assert(offsetof(TaskRecord, start) == 237);
static_assert(offsetof(TaskRecord, end) == 241);
static_assert(offsetof(TaskRecord, day) == 245);
static_assert(offsetof(TaskRecord, interval) == 249);

// Kinds of task by their flags.
inline bool IsDiskTask(const TaskRecord& t) { return (t.flags & (TaskFlags::Smart | TaskFlags::SurfaceCheck)) != 0; }
inline bool IsArrayTask(const TaskRecord& t) { return (t.flags & (TaskFlags::Verify | TaskFlags::Rebuild)) != 0; }
inline bool IsHealthTask(const TaskRecord& t) { return (t.flags & TaskFlags::HealthCheck) != 0; }
inline bool IsIntervalTask(const TaskRecord& t) {
  return (t.flags & (TaskFlags::EveryHours | TaskFlags::EveryMinutes)) != 0;
}

// A slot whose key begins with 0 is free for the readers.
inline bool IsFreeSlot(const TaskRecord& t) { return t.key[0] == 0; }
// Two keys are the same when all 60 bytes are equal (keys are zero-padded).
inline bool SameTaskKey(const TaskRecord& a, const TaskRecord& b) {
  return std::memcmp(a.key, b.key, kTaskKeySize) == 0;
}
// The task name, never read past its field.
inline size_t TaskNameLength(const TaskRecord& t) { return strnlen(t.name, kTaskNameSize); }

}  // namespace zb
