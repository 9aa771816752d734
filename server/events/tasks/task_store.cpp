/*
 * Keeps the scheduled tasks in the task file and tells the scheduler when they change. Each
 * operation loads the whole file under the store lock, works on the slots in memory and, for a
 * change, writes them all back. UpdateTask prepares the target, calls WriteTaskSlot and sets
 * TasksChanged; ReadTask takes a slot from ReadTaskSlot and resolves its device id. The adapter
 * offers the same two functions over raw record bytes.
 */
#include "server/events/tasks/task_store.h"

#include <atomic>
#include <cstring>

#include "server/core/runtime/data_paths.h"
#include "server/core/runtime/result_code.h"
#include "server/core/runtime/section_lock.h"
#include "server/core/runtime/server_state.h"
#include "server/events/tasks/task_file.h"
#include "server/events/tasks/task_target.h"
#include "server/model/task_forwarder_hooks.h"

namespace zb {

namespace {

std::atomic<TaskClock> g_clock{nullptr};

// Serialises the store's file work in this process; re-entrant because a read may delete.
SectionLock& StoreLock() {
  static SectionLock* lock = new SectionLock;
  return *lock;
}

bool Matches(const TaskSlot& slot, const TaskRecord& record) {
  return slot.readable && !IsFreeSlot(slot.record) && SameTaskKey(slot.record, record) &&
         slot.record.created == record.created;
}

// A start of 10:00:00 is kept at 10:00:04 and expired at 10:00:05. A time that cannot be converted
// counts as not expired, so a task is not deleted on a bad date.
bool Expired(const TaskRecord& task, PackedTime now) {
  if (!(task.flags & TaskFlags::Once)) return false;
  const PackedTime first = task.start;  // an aligned copy of the packed field
  const std::time_t start = PackedTimeToTime(&first);
  const std::time_t current = PackedTimeToTime(&now);
  return start != static_cast<std::time_t>(-1) && current != static_cast<std::time_t>(-1) &&
         current - start >= kTaskFireWindowSeconds;
}

bool CreatedTaken(const std::vector<TaskSlot>& slots, PackedTime created) {
  for (const TaskSlot& slot : slots) {
    if (slot.readable && !IsFreeSlot(slot.record) && slot.record.created == created) return true;
  }
  return false;
}

// The first created time from `now` on that no stored task holds, so that key and created time
// name one task (a delete or modify matches a stored key that is a prefix of its own, so the time
// is kept apart from every task, not only from tasks of the same key). False when no time is free.
bool FreeCreatedTime(const std::vector<TaskSlot>& slots, PackedTime now, PackedTime* out) {
  PackedTime candidate = now;
  // n slots hold at most n different created times, so n + 1 candidates are enough to find a free
  // one.
  for (std::size_t tries = 0; tries <= slots.size(); ++tries) {
    if (!CreatedTaken(slots, candidate)) {
      *out = candidate;
      return true;
    }
    const std::time_t t = PackedTimeToTime(&candidate);
    if (t == static_cast<std::time_t>(-1)) return false;
    // Going through time_t carries the extra second over: 10:59:59 becomes 11:00:00.
    candidate = PackLocalTime(t + 1);
  }
  return false;
}

// Device ids are looked up again from the key on reading, and status belongs to the scheduler's
// due copies, so neither is kept in the file.
TaskRecord Stored(const TaskRecord& record) {
  TaskRecord copy = record;
  copy.deviceId = 0;
  copy.status = 0;
  return copy;
}

}  // namespace

void SetTaskClock(TaskClock clock) { g_clock.store(clock); }

PackedTime TaskClockNow() {
  if (TaskClock clock = g_clock.load()) return clock();
  PackedTime now = 0;
  GetPackedLocalTime(&now);
  return now;
}

int ReadTaskSlot(TaskRecord* out, int n) {
  SectionLockGuard hold(&StoreLock());
  std::vector<TaskSlot> slots;
  const TaskFileRead read = LoadTaskSlots(TaskFilePath(), slots);
  // A missing file and an unreadable one give the same result here.
  if (read != TaskFileRead::Ok) return AsResult(ResultCode::NoFile);
  const PackedTime now = TaskClockNow();
  int index = 0;
  for (const TaskSlot& slot : slots) {
    if (!slot.readable || IsFreeSlot(slot.record)) continue;
    if (Expired(slot.record, now)) {
      TaskRecord gone = slot.record;
      // Takes the store lock again and rewrites the file, while this loop goes on over the list
      // loaded before. UpdateTask changes its record, hence the copy.
      UpdateTask(0, &gone, kTaskDelete);
      continue;
    }
    // Positions count live tasks, not slots: with a free slot, task A, an expired task and task B,
    // n = 1 gives B.
    if (index++ == n) {
      if (out != nullptr) *out = slot.record;
      return 0;
    }
  }
  return AsResult(ResultCode::NoSuchRecord);
}

int WriteTaskSlot(TaskRecord* record, int op) {
  if (record == nullptr) return -1;
  if (op != kTaskAdd && op != kTaskDelete && op != kTaskModify) return -1;
  SectionLockGuard hold(&StoreLock());
  const std::string path = TaskFilePath();
  if (path.empty()) return -1;
  std::vector<TaskSlot> slots;
  const TaskFileRead read = LoadTaskSlots(path, slots);
  // A missing file passes as an empty list, so the first add creates it. A failed read must stop
  // here, or saving would replace the existing tasks.
  if (read == TaskFileRead::Failed) return -1;
  const PackedTime now = TaskClockNow();

  if (op == kTaskAdd) {
    const bool single = (record->flags & (TaskFlags::HealthCheck | TaskFlags::Smart)) != 0;
    for (const TaskSlot& slot : slots) {
      if (!slot.readable || IsFreeSlot(slot.record) || !SameTaskKey(slot.record, *record)) continue;
      if (single) return AsResult(ResultCode::TaskExists);
    }
    PackedTime created = 0;
    if (!FreeCreatedTime(slots, now, &created)) return AsResult(ResultCode::TaskExists);
    // Set in the caller's record too, which can then name the new task in a later modify or
    // delete.
    record->created = created;
    record->modified = created;
    bool placed = false;
    for (TaskSlot& slot : slots) {
      // Free slots are reused before the file grows, so file order is not the order of creation.
      if (slot.readable && IsFreeSlot(slot.record)) {
        slot.record = Stored(*record);
        placed = true;
        break;
      }
    }
    if (!placed) slots.push_back(TaskSlot{Stored(*record), true});
  } else {
    TaskSlot* found = nullptr;
    for (TaskSlot& slot : slots) {
      if (Matches(slot, *record)) {
        found = &slot;
        break;
      }
    }
    if (found == nullptr) return AsResult(ResultCode::TaskNotFound);
    if (op == kTaskDelete) {
      // The slot is zeroed in place, not removed, so the other slots keep their positions.
      std::memset(&found->record, 0, sizeof found->record);
    } else {
      record->modified = now;
      // The created time stays the same, since Matches required it to be equal.
      found->record = Stored(*record);
    }
  }
  return SaveTaskSlots(path, slots) ? 0 : -1;
}

int ReadTask(int, TaskRecord* out, int n) {
  if (out == nullptr) return -1;
  if (ReadTaskSlot(out, n) != 0) return -1;
  // Other tasks keep the device id as stored, which the store writes as 0.
  if (IsDiskTask(*out)) {
    ResolveDiskTarget(out);
  } else if (IsArrayTask(*out)) {
    ResolveArrayTarget(out);
  }
  return 0;
}

int UpdateTask(int, TaskRecord* record, int op) {
  if (record == nullptr) return -1;
  // Must come before the device id is cleared, because the target is made from it.
  if (op == kTaskAdd && !MakeTaskTarget(record)) return AsResult(ResultCode::TaskTargetMissing);
  record->deviceId = 0;
  // The finer result codes of WriteTaskSlot become -1 here.
  if (WriteTaskSlot(record, op) != 0) return -1;
  // Set after the new file is in place; set earlier, a tick could use up the flag and rebuild from
  // the old file.
  ServerFlags::Set(ServerFlags::TasksChanged);
  return 0;
}

bool TaskStoreAdapter::ReadTask(int position, std::vector<uint8_t>& record) {
  TaskRecord task;
  std::memset(&task, 0, sizeof task);
  // The qualified name is needed: inside the class, ReadTask alone finds this method.
  if (zb::ReadTask(0, &task, position) != 0) return false;
  record.assign(reinterpret_cast<const uint8_t*>(&task), reinterpret_cast<const uint8_t*>(&task) + sizeof task);
  return true;
}

uint32_t TaskStoreAdapter::GetTaskTarget(const std::vector<uint8_t>& record) {
  if (record.size() < sizeof(TaskRecord)) return 0;
  uint32_t id = 0;
  // Copied by bytes because a position in a byte buffer need not be aligned for a uint32_t.
  std::memcpy(&id, record.data() + offsetof(TaskRecord, deviceId), sizeof id);
  return id;
}

void TaskStoreAdapter::SetTaskTarget(std::vector<uint8_t>& record, uint32_t id) {
  if (record.size() < sizeof(TaskRecord)) return;
  std::memcpy(record.data() + offsetof(TaskRecord, deviceId), &id, sizeof id);
}

int TaskStoreAdapter::UpdateTask(std::vector<uint8_t>& record, int operation) {
  if (record.size() < sizeof(TaskRecord)) return -1;
  TaskRecord task;
  std::memcpy(&task, record.data(), sizeof task);
  const int result = zb::UpdateTask(0, &task, operation);
  // Hands back what the store changed, such as key, times and the cleared device id, even when the
  // update failed.
  std::memcpy(record.data(), &task, sizeof task);
  return result;
}

TaskStoreAdapter& GetTaskStoreAdapter() {
  static TaskStoreAdapter* adapter = new TaskStoreAdapter;
  return *adapter;
}

void RegisterTaskForwarders() {
  TaskForwarderHooks hooks;
  hooks.readTask = ReadTask;
  hooks.updateTask = UpdateTask;
  SetTaskForwarderHooks(hooks);
  DeviceApi::SetTaskStoreHooks(&GetTaskStoreAdapter());
}

}  // namespace zb
