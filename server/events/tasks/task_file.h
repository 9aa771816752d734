// The task file as a list of slots: reading it whole, checking each slot, writing it back safely.
//
// The file is a plain sequence of 253-byte TaskRecord slots with no header. Reading never goes past
// the end of a slot: a piece shorter than a slot at the end of the file (a cut file) is left out,
// and a full slot whose task name has no terminator inside its field is kept but marked unreadable,
// each with a warning on the console. Unreadable slots are written back byte for byte, so a later
// reader that understands them loses nothing; the cut piece is not written back.
//
// Writing replaces the file through a temporary file and a rename (platform/atomic_file.h): a crash
// at any moment leaves the old or the new file whole. Threads: pure functions over a path; callers
// serialise writers of one file (the task store does).
#pragma once

#include <string>
#include <vector>

#include "server/model/task_record.h"

namespace zb {

struct TaskSlot {
  TaskRecord record;
  bool readable = true;  // false: kept as stored, skipped by every reader and writer of tasks
};

enum class TaskFileRead {
  Ok,       // slots filled (possibly empty)
  Missing,  // no file
  Failed,   // the file exists but cannot be opened or read
};

// Reads every slot of the file at path into slots (cleared first). Warnings name the file and the
// byte offset of each skipped piece.
TaskFileRead LoadTaskSlots(const std::string& path, std::vector<TaskSlot>& slots);

// Replaces the file with the slots (unreadable ones as they were). True when the new file is in
// place; false leaves the old file unchanged.
bool SaveTaskSlots(const std::string& path, const std::vector<TaskSlot>& slots);

}  // namespace zb
