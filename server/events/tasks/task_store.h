// The task store: the scheduled tasks of the task file ("nvlzbtask.dat" in the data folder) read,
// added, changed and deleted.
//
// Callers outside the store use ReadTask and UpdateTask. To delete or modify, a caller passes a
// record as ReadTask returned it (key and created time unchanged): a stored task is the one whose
// key equals the record's key and whose created time equals the record's; free slots match nothing.
//
// Threads: any thread (pages and commands under the web GUI's dispatch lock, the monitor thread's
// scheduler). The store serialises its own reads and writes of the file inside the process, and
// every write replaces the file through a temporary file and a rename.
#pragma once

#include <vector>

#include "server/model/task_record.h"
#include "server/model/device_api.h"

namespace zb {

// The clock that stamps created and modified times and decides when a once task has expired.
// Null (the default) means the local time; tests set their own. Set it before other threads use
// the store.
using TaskClock = PackedTime (*)();
void SetTaskClock(TaskClock clock);
PackedTime TaskClockNow();

// An ordinary task fires while now is within this many seconds from its start time (the scheduler's
// tick comes about every 2 seconds). A once task counts as expired only once this window has
// passed, so a read in the first seconds after its start does not delete it before its tick.
inline constexpr int kTaskFireWindowSeconds = 5;

// Operations of UpdateTask and WriteTaskSlot.
inline constexpr int kTaskAdd = 1;
inline constexpr int kTaskDelete = 2;
inline constexpr int kTaskModify = 3;

// The n-th task (from 0) into *out, its device id resolved from its key (0 when nothing matches):
// 0; -1 when there is no such task, no file, or out is null. `reserved` is not read.
int ReadTask(int reserved, TaskRecord* out, int n);

// Adds (1), deletes (2) or modifies (3) a task. 0 on success, after which ServerFlags::TasksChanged
// is set; ResultCode::TaskTargetMissing when an add finds its target unusable (nothing written);
// -1 for every error of the file (cannot be opened or written, duplicate, not found, other op, null
// record). The record's device id is set to 0; an add also sets its key, target name and times.
int UpdateTask(int reserved, TaskRecord* record, int op);

// The n-th task in use, without resolving its target: 0; ResultCode::NoFile when there is no file;
// ResultCode::NoSuchRecord when there are fewer than n + 1 tasks. Once tasks whose start lies
// kTaskFireWindowSeconds or more before now are deleted from the file on the way and not counted.
int ReadTaskSlot(TaskRecord* out, int n);

// Writes one task into the file (op 1 add, 2 delete, 3 modify): 0; ResultCode::TaskExists when an
// add of a health-check or S.M.A.R.T. task finds the same key in use; ResultCode::TaskNotFound when a
// delete or modify finds no matching task; -1 when the file cannot be read or written or the op is
// unknown. Adds stamp created and modified with now, moved on by a second as often as a stored task
// holds that created time already (two tasks added within one second stay two tasks), modifies the
// modified time. The device id and the status are stored as 0.
int WriteTaskSlot(TaskRecord* record, int op);

// The store as the device-library wrappers reach it (array delete and rename carry their tasks
// along). Install with DeviceApi::SetTaskStoreHooks(&TaskStoreAdapter()) at start-up.
class TaskStoreAdapter : public TaskStoreHooks {
 public:
  bool ReadTask(int position, std::vector<uint8_t>& record) override;
  uint32_t GetTaskTarget(const std::vector<uint8_t>& record) override;
  void SetTaskTarget(std::vector<uint8_t>& record, uint32_t id) override;
  int UpdateTask(std::vector<uint8_t>& record, int operation) override;
};
// The process's adapter (never destroyed).
TaskStoreAdapter& GetTaskStoreAdapter();

// Start-up: registers ReadTask and UpdateTask as the storage model's task forwarders
// (RaidSystem::GetTask and ChangeTask) and the adapter with the device-library wrappers.
void RegisterTaskForwarders();

}  // namespace zb
