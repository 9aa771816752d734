/*
 * Moves the task file between disk and a list of slots. Loading keeps free and unreadable slots in
 * their places, so that saving the same list writes them back at the same positions. Callers load,
 * change the list and save it whole.
 */
#include "server/events/tasks/task_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/atomic_file.h"
#include "server/core/runtime/console_logger.h"

namespace zb {

namespace {

void Warn(const std::string& path, size_t offset, const char* what) {
  char text[512];
  std::snprintf(text, sizeof text, "Task file %s: %s at byte %zu skipped.", path.c_str(), what, offset);
  ConsoleLogger().Log(kLogWarning, text);
}

}  // namespace

TaskFileRead LoadTaskSlots(const std::string& path, std::vector<TaskSlot>& slots) {
  slots.clear();
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return errno == ENOENT ? TaskFileRead::Missing : TaskFileRead::Failed;
  TaskFileRead result = TaskFileRead::Ok;
  size_t offset = 0;
  for (;;) {
    TaskSlot slot;
    const size_t got = std::fread(&slot.record, 1, kTaskSlotSize, f);
    if (got == kTaskSlotSize) {
      // Free slots are exempt from the name check.
      if (!IsFreeSlot(slot.record) && std::memchr(slot.record.name, 0, kTaskNameSize) == nullptr) {
        slot.readable = false;
        Warn(path, offset, "a task without a terminated name");
      }
      slots.push_back(slot);
      offset += got;
      continue;
    }
    // A read error also ends in a short count, so it is ruled out before the rest is taken for a
    // cut slot.
    if (std::ferror(f)) {
      result = TaskFileRead::Failed;
    } else if (got != 0) {
      Warn(path, offset, "an incomplete task slot");
    }
    break;
  }
  std::fclose(f);
  // Slots read before an error are dropped, so a caller cannot mistake them for the whole file.
  if (result != TaskFileRead::Ok) slots.clear();
  return result;
}

bool SaveTaskSlots(const std::string& path, const std::vector<TaskSlot>& slots) {
  std::string data;
  data.reserve(slots.size() * kTaskSlotSize);
  for (const TaskSlot& slot : slots)
    data.append(reinterpret_cast<const char*>(&slot.record), kTaskSlotSize);
  return zb::platform::WriteFileAtomic(path, data, 0600);  // a data file of the server: its user's alone
}

}  // namespace zb
