// Background work of the simulated driver: array state commands, progress that advances with the
// clock, the driver events that tasks start and end with, and what happens when disks fail, are
// pulled or come back.
#include <algorithm>
#include <cstring>

#include "nvlio/sim/devices/sim_device.h"
#include "nvlio/sim_engine.h"
#include "nvlio/sim_internal.h"

namespace nvlsim {

// Array tasks advance lazily: a running task records the tick it started from, its progress is
// worked out from the clock on demand, and AdvanceTasks finishes those that have reached 10000.
// Commands come in through SetArrayState and change an array's task; disk faults come in through
// FailDisk, PullDisk and InsertDisk, which change the disk first and then let ReconsiderArrays
// judge every array again. Both paths, and finished tasks too, can lead to AutoRebuild, which
// brings in spares and starts rebuilds. All state lives in the Machine passed in, and task changes
// are reported through the event queue of the array's driver instance.
static constexpr size_t kMaxQueuedEvents = 1024;

// The negative-to-size_t cast makes a bad controller index huge, so at() throws std::out_of_range
// instead of reading outside the vector.
int InstanceOf(const Machine& m, const Array& a) {
  return m.controllers.at(static_cast<size_t>(a.controller)).instance;
}

int InstanceOfDisk(const Machine& m, const Disk& d) {
  return m.controllers.at(static_cast<size_t>(d.controller)).instance;
}

// The fallback answers for a controller index out of range, for a parameter the controller lacks
// and for one that is present but not enabled, so callers need no checks of their own.
int ParameterValue(const Machine& m, int controller, const std::string& name, int fallback) {
  if (controller < 0 || controller >= static_cast<int>(m.controllers.size())) return fallback;
  const auto& params = m.controllers[static_cast<size_t>(controller)].parameters;
  auto it = params.find(name);
  if (it == params.end() || !it->second.enabled) return fallback;
  return it->second.value;
}

// An instance out of range drops the event silently and uses up no sequence number. Data longer
// than the event's field is cut off, and shorter data leaves the rest zero because the whole event
// is cleared first.
void PushEvent(Machine& m, int inst, uint8_t type, uint32_t device, const uint8_t* data, size_t length) {
  if (inst < 0 || inst >= static_cast<int>(m.instances.size())) return;
  DriverInstance& d = m.instances[static_cast<size_t>(inst)];
  NvlDriverEvent e;
  std::memset(&e, 0, sizeof e);
  // The number goes up even when the queue is full and its oldest event is dropped below, so a
  // reader can notice lost events by the gap.
  e.sequence = d.next_event_sequence++;
  e.device_id = device;
  e.type = type;
  if (data) std::memcpy(e.data, data, std::min(length, sizeof e.data));
  d.events.push_back(e);
  if (d.events.size() > kMaxQueuedEvents) d.events.erase(d.events.begin());
}

// The event of a task at a point of its life.
enum class Phase { Start, Abort, Fail, Complete };

// Each table is indexed by the Phase value, so its four entries must stay in the order Start,
// Abort, Fail, Complete. A transform reports Abort as paused, because it can be started again. The
// task is passed in rather than read from the array, since StopTask and Complete have already
// cleared it there.
static void TaskEvent(Machine& m, const Array& a, Task t, Phase p) {
  static const uint8_t kRebuild[] = {NVL_EVT_REBUILD_STARTED, NVL_EVT_REBUILD_ABORTED, NVL_EVT_REBUILD_FAILED,
                                     NVL_EVT_REBUILD_COMPLETED};
  static const uint8_t kFg[] = {NVL_EVT_FG_INIT_STARTED, NVL_EVT_FG_INIT_ABORTED, NVL_EVT_FG_INIT_FAILED,
                                NVL_EVT_FG_INIT_COMPLETED};
  static const uint8_t kVerify[] = {NVL_EVT_VERIFY_STARTED, NVL_EVT_VERIFY_ABORTED, NVL_EVT_VERIFY_FAILED,
                                    NVL_EVT_VERIFY_COMPLETED};
  static const uint8_t kTransform[] = {NVL_EVT_TRANSFORM_STARTED, NVL_EVT_TRANSFORM_PAUSED, NVL_EVT_TRANSFORM_FAILED,
                                       NVL_EVT_TRANSFORM_COMPLETED};
  const int i = static_cast<int>(p);
  uint8_t data[32] = {0};
  uint8_t type = 0;
  switch (t) {
    case Task::Rebuild: type = kRebuild[i]; break;
    case Task::BgInit:
      type = kRebuild[i];
      data[0] = 1;  // byte 12: background initialisation
      break;
    case Task::FgInit:
      type = kFg[i];
      // At most 31 bytes of the 32 are copied, so the name always ends in a zero byte.
      if (p == Phase::Abort || p == Phase::Fail)  // the name travels with the event (the array may go)
        std::memcpy(data, a.name.data(), std::min<size_t>(a.name.size(), 31));
      break;
    case Task::Verify: type = kVerify[i]; break;
    case Task::Transform: type = kTransform[i]; break;
    case Task::None: return;
  }
  PushEvent(m, InstanceOf(m, a), type, a.id, data, sizeof data);
}

// Checks nothing; callers must have made sure that the array may take the task. With `resume` the
// stored progress is kept and counting goes on from `now`; otherwise it begins again at 0.
void StartTask(Machine& m, Array& a, Task t, uint64_t now, bool resume) {
  a.task = t;
  a.task_running = true;
  if (!resume) a.task_progress = 0;
  a.task_tick = now;
  TaskEvent(m, a, t, Phase::Start);
}

// Only the word "fail" gives the failed event; any other `how` counts as an abort. An array
// without a task is left alone and no event is sent.
void StopTask(Machine& m, Array& a, const char* how, uint64_t now) {
  (void)now;
  if (a.task == Task::None) return;
  Task t = a.task;
  const bool fail = std::strcmp(how, "fail") == 0;
  if (t == Task::Transform) {  // a transform stays pending; it can be started again
    // Progress has to be taken while the task still counts as running; a paused transform already
    // holds its value.
    if (a.task_running) a.task_progress = TaskProgress(m, a, now);
    a.task_running = false;
  } else {
    a.task = Task::None;
    a.task_running = false;
    a.task_progress = 0;
  }
  TaskEvent(m, a, t, fail ? Phase::Fail : Phase::Abort);
}

// Unlike StopTask, the task stays set and keeps its progress, which is how a later start command
// recognises it as paused and resumes it. Callers must have checked that a task is running.
static void Pause(Machine& m, Array& a, uint64_t now) {
  a.task_progress = TaskProgress(m, a, now);
  a.task_running = false;
  TaskEvent(m, a, a.task, Phase::Abort);
}

static bool IsRedundant(const Array& a) {
  return a.raid_type == NVL_RAID_1 || a.raid_type == NVL_RAID_3 || a.raid_type == NVL_RAID_5 ||
         a.raid_type == NVL_RAID_6;
}

// Moves the finished transformation's geometry into the source; the target goes away.
static void FinishTransform(Machine& m, Array& src, uint64_t now) {
  (void)now;
  // With no target to take over, the transform is dropped without a completion event and the
  // source keeps its old geometry.
  Array* tgt = m.FindArray(src.transform_target);
  if (!tgt) {
    src.transform_target = src.transform_source = 0;
    src.task = Task::None;
    src.task_running = false;
    return;
  }
  // A copy is needed because the target is erased from the array list below while its fields are
  // still in use.
  const Array target = *tgt;
  // Disks that belonged only to the old layout give back their space; those in both layouts keep
  // their extent, which is resized in the next loop.
  for (uint32_t id : src.members)
    if (std::find(target.members.begin(), target.members.end(), id) == target.members.end())
      if (Disk* d = m.FindDisk(id)) ReleaseExtent(*d, src.id);
  for (uint32_t id : target.members) {
    Disk* d = m.FindDisk(id);
    if (!d) continue;
    // Extents reserved for the target now belong to the source, and an extent the source already
    // had takes the target's length.
    for (auto& e : d->extents) {
      if (e.array == target.id) e.array = src.id;
      else if (e.array == src.id && target.member_extent > 0) e.length = target.member_extent;
    }
    // Lay the extents out again so that a grown extent does not overlap its neighbour.
    std::sort(d->extents.begin(), d->extents.end(), [](const Extent& x, const Extent& y) { return x.start < y.start; });
    uint64_t pos = 0;
    for (auto& e : d->extents) {
      // Extents move up only as far as needed and never down. With one at 0 grown from 100 to 150
      // and a neighbour at 100 of length 50, pos is 150 after the first, so the neighbour moves to
      // 150 and pos becomes 200.
      e.start = std::max(e.start, pos);
      pos = e.start + e.length;
    }
  }
  src.raid_type = target.raid_type;
  src.block_shift = target.block_shift;
  src.sector_code = target.sector_code;
  src.members = target.members;
  src.capacity = target.capacity;
  src.member_extent = target.member_extent;
  // The bits stand for positions in the old member list, so they mean nothing once the members are
  // replaced.
  src.stale_mask = 0;
  src.transform_source = src.transform_target = 0;
  src.task = Task::None;
  src.task_running = false;
  src.task_progress = 0;
  m.arrays.erase(std::remove_if(m.arrays.begin(), m.arrays.end(), [&](const Array& a) { return a.id == target.id; }),
                 m.arrays.end());
  Array* s = m.FindArray(src.id);
  TaskEvent(m, *s, Task::Transform, Phase::Complete);
}

// Takes an id rather than a reference because finishing one array can erase another from the list;
// an id that is gone by then is ignored.
static void Complete(Machine& m, uint32_t id, uint64_t now) {
  Array* a = m.FindArray(id);
  if (!a) return;
  Task t = a->task;
  switch (t) {
    case Task::Rebuild: {
      // Only members that are present become good; a member that went missing keeps the array critical.
      for (size_t i = 0; i < a->members.size() && i < 64; ++i) {
        const Disk* d = m.FindDisk(a->members[i]);
        // Bit i belongs to member i: with a mask of 6 (members 1 and 2), finishing member 2 clears
        // the value 4 and leaves 2. The mask has 64 bits, hence the limit in the loop.
        if (d && d->present && !d->failed) a->stale_mask &= ~(1ull << i);
      }
      break;
    }
    case Task::BgInit:
    case Task::FgInit: a->need_init = false; break;
    // FinishTransform clears the task and sends the completion event itself, so the common ending
    // below must not run as well.
    case Task::Transform: FinishTransform(m, *a, now); return;
    default: break;
  }
  a->task = Task::None;
  a->task_running = false;
  a->task_progress = 0;
  TaskEvent(m, *a, t, Phase::Complete);
}

// Uses the same test as AdvanceTasks but changes nothing, so a caller can learn whether there is
// anything to finish while holding a const machine.
bool TasksDue(const Machine& m, uint64_t now) {
  for (const auto& a : m.arrays)
    if (a.task != Task::None && a.task_running && TaskProgress(m, a, now) >= 10000) return true;
  return false;
}

// A manual clock rules out any change, even with tasks running; otherwise one running task, or one
// device that says so, is enough.
bool AnswersMoveWithTime(const Machine& m, uint64_t now) {
  (void)now;
  if (m.manual_clock) return false;
  for (const auto& a : m.arrays)
    if (a.task != Task::None && a.task_running) return true;
  for (const SimDevice* dev : Devices())
    if (dev->MovesWithTime(m)) return true;
  return false;
}

// The ids are gathered before anything is completed, since a finished transform erases an array
// and would upset a loop over the list. `*dirty` is only ever set, never cleared, so the caller
// must initialise it.
void AdvanceTasks(Machine& m, uint64_t now, bool* dirty) {
  std::vector<uint32_t> due;
  for (const auto& a : m.arrays)
    if (a.task != Task::None && a.task_running && TaskProgress(m, a, now) >= 10000) due.push_back(a.id);
  for (uint32_t id : due) {
    Complete(m, id, now);
    *dirty = true;
  }
  // An array whose task has just ended is free again, so a rebuild that had to wait for it can
  // start now.
  if (!due.empty()) AutoRebuild(m, now);
}

// ---- commands ----

static int Command(Machine& m, Array& a, uint32_t cmd, uint64_t now) {
  const uint32_t st = ArrayStateWord(m, a, now);
  if (st & NVL_ARRAY_DISABLED) return -1;
  int bad = 0, stale = 0;
  CountMembers(m, a, &bad, &stale);
  switch (cmd) {
    case NVL_CMD_START_REBUILD:
      // A paused rebuild or initialisation is resumed before anything new is considered, so its
      // progress is not lost.
      if ((a.task == Task::Rebuild || a.task == Task::BgInit || a.task == Task::FgInit) && !a.task_running) {
        StartTask(m, a, a.task, now, true);
        return 0;
      }
      if (a.task != Task::None || IsTransformSource(a)) return -1;
      // Stale members come before a pending initialisation: an array with both gets a rebuild
      // first.
      if (stale > 0) {
        StartTask(m, a, Task::Rebuild, now, false);
        return 0;
      }
      if (a.need_init && IsRedundant(a) && bad == 0) {
        StartTask(m, a, Task::BgInit, now, false);
        return 0;
      }
      return -1;
    case NVL_CMD_PAUSE_REBUILD:
      // Foreground initialisation is not covered here; it has a pause command of its own.
      if ((a.task == Task::Rebuild || a.task == Task::BgInit) && a.task_running) {
        Pause(m, a, now);
        return 0;
      }
      return -1;
    case NVL_CMD_START_VERIFY:
      if (!IsRedundant(a) || a.task != Task::None || a.need_init || stale > 0 || IsTransformSource(a)) return -1;
      // One bad member is accepted on RAID 6 (1 > 1 is false) but not on the other redundant
      // levels (1 > 0); two are refused everywhere.
      if (bad > (a.raid_type == NVL_RAID_6 ? 1 : 0)) return -1;
      StartTask(m, a, Task::Verify, now, false);
      return 0;
    case NVL_CMD_ABORT_VERIFY:
      if (a.task != Task::Verify || !a.task_running) return -1;
      StopTask(m, a, "abort", now);
      return 0;
    case NVL_CMD_PAUSE_FG_INIT:  // keeps its progress; a start command resumes it
      if (a.task != Task::FgInit || !a.task_running) return -1;
      Pause(m, a, now);
      return 0;
    case NVL_CMD_START_TRANSFORM:
      // A transform starts or resumes only with all members good, the same condition that
      // ReconsiderArrays holds bad members to while it runs.
      if (!IsTransformSource(a) || bad > 0 || stale > 0) return -1;
      if (a.task == Task::Transform && !a.task_running) {
        StartTask(m, a, Task::Transform, now, true);
        return 0;
      }
      if (a.task != Task::None) return -1;
      StartTask(m, a, Task::Transform, now, false);
      return 0;
    case NVL_CMD_PAUSE_TRANSFORM:
      if (a.task != Task::Transform || !a.task_running) return -1;
      Pause(m, a, now);
      return 0;
    default: return -1;
  }
}

int SetArrayState(Machine& m, int inst, uint32_t id, uint32_t command, uint64_t now) {
  Array* a = m.FindArray(id);
  if (!a || !ArrayVisible(m, *a, inst) || IsTransformTarget(*a)) return -1;
  // A composite array runs no task itself: the command goes to each part, and one part accepting
  // it makes the call succeed even if others refuse. Transform commands are refused before any
  // part is touched.
  if (IsComposite(m, *a)) {
    if (command == NVL_CMD_START_TRANSFORM || command == NVL_CMD_PAUSE_TRANSFORM) return -1;
    if (ArrayStateWord(m, *a, now) & NVL_ARRAY_DISABLED) return -1;
    int done = 0;
    const std::vector<uint32_t> subs = a->members;
    for (uint32_t sid : subs)
      if (Array* sub = m.FindArray(sid))
        if (Command(m, *sub, command, now) == 0) ++done;
    return done > 0 ? 0 : -1;
  }
  return Command(m, *a, command, now);
}

// ---- disks that fail, go and come back ----

void AutoRebuild(Machine& m, uint64_t now) {
  for (auto& a : m.arrays) {
    if (!IsRedundant(a) || a.disabled || a.removed || IsTransformTarget(a)) continue;
    // The fallback 0 means that automatic rebuilding is off unless the parameter is present,
    // enabled and not zero.
    if (ParameterValue(m, a.controller, "Auto Rebuild", 0) == 0) continue;
    if (ArrayStateWord(m, a, now) & NVL_ARRAY_DISABLED) continue;
    const int inst = InstanceOf(m, a);
    const bool cross = m.instances[static_cast<size_t>(inst)].caps.cross_controller == 1;
    for (size_t i = 0; i < a.members.size() && i < 64; ++i) {
      if (GetMemberState(m, a, i) != MemberState::Bad || a.member_extent == 0) continue;
      Disk* spare = nullptr;
      for (auto& d : m.disks) {
        if (!d.spare || !d.present || d.failed || d.removed) continue;
        // With the cross-controller capability any spare of the same driver instance will do;
        // without it the spare must sit on the array's own controller.
        if (cross ? InstanceOfDisk(m, d) != inst : d.controller != a.controller) continue;
        if (std::find(a.members.begin(), a.members.end(), d.id) != a.members.end()) continue;
        // A disk holds at most 8 extents, and the new one must fit in a single free stretch.
        if (d.extents.size() >= 8 || DiskLargestFree(d) < a.member_extent) continue;
        spare = &d;
        break;
      }
      // The conditions on a spare are the same for every member of this array, so the remaining
      // bad members would find none either.
      if (!spare) break;
      // The old disk must give up its extent while the member list still names it; the next lines
      // overwrite that id.
      if (Disk* old = m.FindDisk(a.members[i])) ReleaseExtent(*old, a.id);
      AllocateExtent(*spare, a.id, a.member_extent);
      // No longer a spare, so the disk cannot be picked again for another member or array.
      spare->spare = false;
      a.members[i] = spare->id;
      // The new disk holds none of the array's data yet; the mark makes the count below see work
      // for a rebuild.
      a.stale_mask |= 1ull << i;
      uint8_t data[4];
      std::memcpy(data, &a.id, 4);
      PushEvent(m, inst, NVL_EVT_SPARE_TOOK_OVER, spare->id, data, sizeof data);
    }
    int bad = 0, stale = 0;
    CountMembers(m, a, &bad, &stale);
    // A rebuild the user paused stays paused until a start command resumes it.
    if (stale > 0 && a.task == Task::None) StartTask(m, a, Task::Rebuild, now, false);
  }
}

// Run after any change to a disk. Ordinary arrays are judged first, composites second because they
// depend on the parts' disabled flags, and spares are brought in last, so that none is spent on an
// array just found lost. The disabled flag is only set here, never cleared.
void ReconsiderArrays(Machine& m, uint64_t now) {
  for (auto& a : m.arrays) {
    if (IsComposite(m, a)) continue;
    int bad = 0, stale = 0;
    CountMembers(m, a, &bad, &stale);
    if (!a.disabled && LostTooMany(m, a)) {
      a.disabled = true;
      if (a.task != Task::None) StopTask(m, a, "fail", now);
      continue;
    }
    // Paused tasks are left alone; their conditions are checked again when a command starts them.
    if (a.disabled || a.task == Task::None || !a.task_running) continue;
    switch (a.task) {
      case Task::Verify:
        if (bad > (a.raid_type == NVL_RAID_6 ? 1 : 0)) StopTask(m, a, "fail", now);
        break;
      case Task::BgInit:
      case Task::FgInit:
      case Task::Transform:
        if (bad > 0) StopTask(m, a, "fail", now);
        break;
      case Task::Rebuild:
        // Without a stale member there is nothing left to rebuild onto.
        if (stale == 0) StopTask(m, a, "fail", now);
        break;
      default: break;
    }
  }
  // A composite array whose part is lost is lost as a whole.
  for (auto& a : m.arrays)
    if (IsComposite(m, a) && !a.disabled)
      for (uint32_t id : a.members)
        if (const Array* sub = m.FindArray(id); !sub || sub->disabled) a.disabled = true;
  AutoRebuild(m, now);
}

// A lost array member starts its controller's alarm when "Audible Alarm" is on.
static void SoundAlarm(Machine& m, const Disk& d) {
  // Extents decide whether the disk is in use: one that holds none, such as an idle spare, raises
  // no alarm.
  if (d.extents.empty() || ParameterValue(m, d.controller, "Audible Alarm", 0) == 0) return;
  m.controllers[static_cast<size_t>(d.controller)].alarm = true;
}

static Disk* FindForFault(Machine& m, uint32_t id, std::string* why) {
  Disk* d = m.FindDisk(id);
  if (!d && why) *why = "no such disk";
  return d;
}

// The disk stays present but failed. Its own event is queued before ReconsiderArrays adds those of
// the arrays, so readers see the cause before the effects. A refusal changes nothing.
bool FailDisk(Machine& m, uint32_t id, uint64_t now, std::string* why) {
  Disk* d = FindForFault(m, id, why);
  if (!d) return false;
  if (!d->present || d->failed) {
    if (why) *why = "the disk is not present or has already failed";
    return false;
  }
  d->failed = true;
  SoundAlarm(m, *d);
  PushEvent(m, InstanceOfDisk(m, *d), NVL_EVT_DISK_FAILED, d->id);
  ReconsiderArrays(m, now);
  return true;
}

// A failed disk may be pulled too, and its failed flag stays set, which is what makes InsertDisk
// treat the next insertion as a new disk.
bool PullDisk(Machine& m, uint32_t id, uint64_t now, std::string* why) {
  Disk* d = FindForFault(m, id, why);
  if (!d) return false;
  if (!d->present) {
    if (why) *why = "the disk is not plugged in";
    return false;
  }
  d->present = false;
  SoundAlarm(m, *d);
  PushEvent(m, InstanceOfDisk(m, *d), NVL_EVT_DISK_UNPLUG_PLUGIN, d->id);
  ReconsiderArrays(m, now);
  return true;
}

bool InsertDisk(Machine& m, uint32_t id, uint64_t now, std::string* why) {
  Disk* d = FindForFault(m, id, why);
  if (!d) return false;
  if (d->present) {
    if (why) *why = "the disk is already plugged in";
    return false;
  }
  d->present = true;
  d->removed = false;
  if (d->failed) {  // a fresh disk in the slot of a failed one: it carries no array data
    d->failed = false;
    d->extents.clear();
    d->spare = false;
    std::fill(d->config.begin(), d->config.end(), 0);
    d->staged.clear();
  } else {
    // The disk's data went stale while it was out: its arrays need a rebuild onto it.
    for (auto& a : m.arrays) {
      if (a.disabled) continue;
      // The extent check leaves out a disk whose place a spare has taken, since its extent was
      // released then.
      for (size_t i = 0; i < a.members.size() && i < 64; ++i)
        if (a.members[i] == d->id && HasExtent(*d, a.id)) a.stale_mask |= 1ull << i;
    }
  }
  PushEvent(m, InstanceOfDisk(m, *d), NVL_EVT_DISK_PLUGGED, d->id);
  ReconsiderArrays(m, now);
  return true;
}

}  // namespace nvlsim
