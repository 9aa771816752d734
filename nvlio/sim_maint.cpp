// Array and disk maintenance of the simulated driver: delete, rename, cache policy, adding a disk,
// re-enabling, spares, initialisation, disk settings and safe removal.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "nvlio/sim/devices/sim_device.h"
#include "nvlio/sim_engine.h"
#include "nvlio/sim_internal.h"

namespace nvlsim {

namespace {

// Carries out maintenance requests on the in-memory Machine. An operation looks its target up by
// id, checks that the given driver instance can see it, tests its conditions and then edits the
// records directly; 0 means done and -1 refused, while the removal calls can also return a
// position in the list. TopLevel is the common gate for requests that must not address a part of a
// composite. Array condition is not stored but asked from ArrayStateWord and CountMembers, so
// changing extents, stale_mask or disabled is what changes an array's state. Removal only hides
// devices, and Rescan shows them again.
Array* TopLevel(Machine& m, int inst, uint32_t id) {
  Array* a = m.FindArray(id);
  if (!a || !ArrayVisible(m, *a, inst) || NVL_ID_VALID(a->parent)) return nullptr;
  return a;
}

// Frees the array's extents on every disk before the record goes, so that no disk keeps space
// booked under a dead id. Erasing shifts the later arrays, so an Array pointer taken before this
// call must not be used after it; look the id up again.
void DropArray(Machine& m, uint32_t id) {
  for (auto& d : m.disks) ReleaseExtent(d, id);
  m.arrays.erase(std::remove_if(m.arrays.begin(), m.arrays.end(), [&](const Array& a) { return a.id == id; }),
                 m.arrays.end());
}

void DropWithParts(Machine& m, uint32_t id) {
  const Array* a = m.FindArray(id);
  if (!a) return;
  // The part ids are copied first because the first DropArray can move or destroy the record that
  // a points to.
  std::vector<uint32_t> parts;
  if (IsComposite(m, *a)) parts = a->members;
  for (uint32_t p : parts) DropArray(m, p);
  DropArray(m, id);
}

// Looks at the type alone, so AddDiskToArray asks it about the part that takes the disk and not
// about the composite above it.
bool Redundant(const Array& a) {
  return a.raid_type == NVL_RAID_1 || a.raid_type == NVL_RAID_3 || a.raid_type == NVL_RAID_5 ||
         a.raid_type == NVL_RAID_6;
}

// Member disks of an array, through the parts of a composite.
std::vector<uint32_t> MemberDisks(const Machine& m, const Array& a) {
  // Goes down one level only: the members of a part are appended as they are. An id that matches
  // no array is passed on as a disk id, even if no such disk exists, so callers still have to test
  // what FindDisk returns.
  std::vector<uint32_t> out;
  for (uint32_t id : a.members) {
    if (const Array* sub = m.FindArray(id)) {
      out.insert(out.end(), sub->members.begin(), sub->members.end());
    } else {
      out.push_back(id);
    }
  }
  return out;
}

}  // namespace

// Has three cases. Deleting the target of a transformation keeps the source and unlinks it;
// deleting the source drops the target too; a plain array goes with its parts. With source 5 and
// target 9, deleting 9 leaves 5 in place, while deleting 5 removes both. Parts cannot be deleted
// by their own id.
int DeleteArray(Machine& m, int inst, uint32_t id) {
  Array* a = m.FindArray(id);
  if (!a || !ArrayVisible(m, *a, inst) || NVL_ID_VALID(a->parent)) return -1;
  if (IsTransformTarget(*a)) {  // cancels a transformation that has not finished
    Array* src = m.FindArray(a->transform_source);
    // The task is recorded on the source, so the source decides whether the target may go. A
    // running transformation blocks the deletion; a paused one is cancelled.
    if (src && src->task == Task::Transform && src->task_running) return -1;
    if (src) {
      src->transform_source = src->transform_target = 0;
      if (src->task == Task::Transform) {
        src->task = Task::None;
        src->task_progress = 0;
      }
    }
    // Only extents booked under the target's own id are released. Those of the source carry the
    // source's id and stay, so its data remains mapped.
    DropArray(m, id);
    return 0;
  }
  if (IsTransformSource(*a)) {
    if (a->task == Task::Transform && a->task_running) return -1;
    // From here on a may no longer point at this array, which is why the next call goes by id.
    DropArray(m, a->transform_target);
  }
  DropWithParts(m, id);
  return 0;
}

int RenameArray(Machine& m, int inst, uint32_t id, const std::string& name) {
  Array* a = TopLevel(m, inst, id);
  if (!a || IsTransformTarget(*a)) return -1;
  // TopLevel has already matched inst with the instance of an existing controller, so this lookup
  // has to stay behind it.
  const size_t max = m.instances[static_cast<size_t>(inst)].caps.max_name_length;
  if (name.empty() || name.size() > max) return -1;
  // The cast is needed because isalnum is undefined for a negative char, which is what bytes above
  // 127 become where char is signed.
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return -1;
  // Compares only with top-level arrays of this instance. The parts of a composite carry its name
  // as well, and they must not count as duplicates. Giving an array the name it already has is
  // accepted, and the comparison is case-sensitive.
  for (uint32_t other : LogicalDevices(m, inst))
    if (const Array* o = m.FindArray(other); o && o->id != id && o->name == name) return -1;
  a->name = name;
  if (IsComposite(m, *a))
    for (uint32_t sid : std::vector<uint32_t>(a->members))
      if (Array* s = m.FindArray(sid)) s->name = name;
  return 0;
}

// A composite and its parts hold separate copies of the policy, so the value is written to both
// levels; FillArray reports whichever record is asked for.
int SetCachePolicy(Machine& m, int inst, uint32_t id, uint8_t policy) {
  Array* a = TopLevel(m, inst, id);
  if (!a || IsTransformTarget(*a) || policy > NVL_CACHE_WRITE_BACK) return -1;
  a->cache_policy = policy;
  if (IsComposite(m, *a))
    for (uint32_t sid : std::vector<uint32_t>(a->members))
      if (Array* s = m.FindArray(sid)) s->cache_policy = policy;
  return 0;
}

// The id is tried as a disk first and as an array only if no disk has it. For an array just its
// own flag changes; the flags of its member disks stay as they were.
int SetLocateLed(Machine& m, int inst, uint32_t id, bool on) {
  if (Disk* d = m.FindDisk(id)) {
    if (!DiskVisible(m, *d, inst)) return -1;
    d->locate = on;
    return 0;
  }
  Array* a = TopLevel(m, inst, id);
  if (!a || IsTransformTarget(*a)) return -1;
  a->locate = on;
  return 0;
}

// Puts a disk in the place of a bad member and marks it stale; starting the rebuild is not done
// here. There is no parent test as in TopLevel, because the composite branch calls this function
// again with the id of a part.
int AddDiskToArray(Machine& m, int inst, uint32_t array, uint32_t disk, uint64_t now) {
  Array* a = m.FindArray(array);
  if (!a || !ArrayVisible(m, *a, inst) || IsTransformTarget(*a)) return -1;
  if (IsComposite(m, *a)) {  // the part that lost a member takes the disk
    if (ArrayStateWord(m, *a, now) & NVL_ARRAY_DISABLED) return -1;
    // The first part with a bad member gets the disk, and its result is final: if that part
    // refuses, later parts are not tried.
    for (uint32_t sid : std::vector<uint32_t>(a->members)) {
      Array* s = m.FindArray(sid);
      int bad = 0, stale = 0;
      if (s) CountMembers(m, *s, &bad, &stale);
      if (s && bad > 0) return AddDiskToArray(m, inst, sid, disk, now);
    }
    return -1;
  }
  // Critical means at least one bad member within what the type tolerates. A RAID 5 with one bad
  // member qualifies; with one bad and one stale it is already disabled (1 + 1 > 1) and is
  // refused, as is an array with a running task.
  const uint32_t st = ArrayStateWord(m, *a, now);
  if (!Redundant(*a) || (st & NVL_ARRAY_DISABLED) || !(st & NVL_ARRAY_CRITICAL) || a->task_running) return -1;
  Disk* d = m.FindDisk(disk);
  // Eight extents is also the number of array ids that FillDisk can report for a disk.
  if (!d || !DiskVisible(m, *d, inst) || d->failed || d->extents.size() >= 8) return -1;
  if (std::find(a->members.begin(), a->members.end(), disk) != a->members.end()) return -1;
  // DiskVisible has limited the choice to this instance; unless the capability is 1, the disk must
  // also sit on the array's own controller.
  const int inst_caps_cross = m.instances[static_cast<size_t>(inst)].caps.cross_controller;
  if (inst_caps_cross != 1 && d->controller != a->controller) return -1;
  // DiskLargestFree rounds down to the alignment, so passing this test means that AllocateExtent
  // below finds a gap. A member size of 0 gives nothing to allocate and is refused.
  if (a->member_extent == 0 || DiskLargestFree(*d) < a->member_extent) return -1;
  for (size_t i = 0; i < a->members.size() && i < 64; ++i) {
    if (GetMemberState(m, *a, i) != MemberState::Bad) continue;
    // The replaced disk may be gone from the machine, hence the test. If it is still known, its
    // space is freed so that it no longer counts as holding this array.
    if (Disk* old = m.FindDisk(a->members[i])) ReleaseExtent(*old, a->id);
    if (!AllocateExtent(*d, a->id, a->member_extent)) return -1;
    d->spare = false;
    d->uninitialized = false;
    d->legacy = false;
    a->members[i] = disk;
    // The new member owns an extent but not yet the data, so it changes from bad to stale. If it
    // was the only bad member, the array's state moves from critical to needing a rebuild. Bit i
    // belongs to members[i], which is why the loop stops at 64.
    a->stale_mask |= 1ull << i;
    if (a->task == Task::Rebuild && !a->task_running) a->task = Task::None;
    return 0;
  }
  return -1;
}

// Brings back an array that reports disabled, whether through its flag or through lost members.
// The members are checked in a first pass and changed in a second, so a refusal leaves all parts
// as they were.
int ReenableArray(Machine& m, int inst, uint32_t id, uint64_t now) {
  Array* a = TopLevel(m, inst, id);
  if (!a || !(ArrayStateWord(m, *a, now) & NVL_ARRAY_DISABLED)) return -1;
  std::vector<Array*> parts;
  if (IsComposite(m, *a)) {
    for (uint32_t sid : a->members) {
      Array* s = m.FindArray(sid);
      if (!s) return -1;
      parts.push_back(s);
    }
  } else {
    parts.push_back(a);
  }
  // Every member must be back, whole, before the array may come online again.
  for (Array* p : parts)
    for (size_t i = 0; i < p->members.size(); ++i) {
      // Stricter than normal running, where redundancy may cover a gap: even a RAID 6 with a
      // single absent disk is refused here.
      const Disk* d = m.FindDisk(p->members[i]);
      if (!d || !d->present || d->failed || !HasExtent(*d, p->id)) return -1;
    }
  for (Array* p : parts) {
    p->disabled = false;
    // Clearing the mask accepts the members' contents as current, with no rebuild.
    p->stale_mask = 0;
  }
  // A composite has a disabled flag of its own, which ArrayStateWord tests before the parts;
  // clearing only the parts would leave it disabled.
  a->disabled = false;
  return 0;
}

// Accepts stale members as current without rebuilding them. Works on a single array, a part, or
// all parts of a composite, and refuses when there is nothing to accept.
int OnlineCriticalArray(Machine& m, int inst, uint32_t id, uint64_t now) {
  Array* a = m.FindArray(id);
  if (!a || !ArrayVisible(m, *a, inst) || IsTransformTarget(*a)) return -1;
  std::vector<Array*> parts;
  if (IsComposite(m, *a)) {
    for (uint32_t sid : a->members)
      if (Array* s = m.FindArray(sid)) parts.push_back(s);
  } else {
    parts.push_back(a);
  }
  if (ArrayStateWord(m, *a, now) & NVL_ARRAY_DISABLED) return -1;
  bool any = false;
  for (Array* p : parts) {
    int bad = 0, stale = 0;
    CountMembers(m, *p, &bad, &stale);
    if (bad > 0) return -1;  // a member is really missing: only a rebuild helps
    // A part whose rebuild is running does not count, as that rebuild will deal with its stale
    // members. If one mirror of a composite is rebuilding and the other has an idle stale member,
    // the call succeeds because of the second and leaves the first alone.
    if (stale > 0 && !(p->task == Task::Rebuild && p->task_running)) any = true;
  }
  if (!any) return -1;
  for (Array* p : parts) {
    if (p->task == Task::Rebuild && p->task_running) continue;
    p->stale_mask = 0;
    // A paused rebuild has no stale member left to work on, so its task and progress are cleared
    // along with the mask.
    if (p->task == Task::Rebuild) {
      p->task = Task::None;
      p->task_progress = 0;
    }
  }
  return 0;
}

// The disk may already hold extents of arrays, provided fewer than eight are in use and at least
// one aligned block of 2048 sectors is free.
int AddSpare(Machine& m, int inst, uint32_t disk, uint64_t now) {
  Disk* d = m.FindDisk(disk);
  if (!d || !DiskVisible(m, *d, inst) || d->failed || d->spare || d->extents.size() >= 8) return -1;
  if (DiskLargestFree(*d) == 0) return -1;
  d->spare = true;
  d->uninitialized = false;
  d->legacy = false;
  // Must follow the flag changes so that AutoRebuild sees the disk as a spare. What it does has no
  // effect on the result returned here.
  AutoRebuild(m, now);
  return 0;
}

// A failed disk is accepted too, so a spare that broke can still be withdrawn.
int RemoveSpare(Machine& m, int inst, uint32_t disk) {
  Disk* d = m.FindDisk(disk);
  if (!d || !DiskVisible(m, *d, inst) || !d->spare) return -1;
  d->spare = false;
  return 0;
}

// All ids are checked before the first disk is touched, so one bad id leaves the whole list
// unchanged. An id given twice is merely cleared twice.
int InitDisks(Machine& m, int inst, const std::vector<uint32_t>& ids) {
  if (ids.empty() || ids.size() > 256) return -1;
  for (uint32_t id : ids) {
    const Disk* d = m.FindDisk(id);
    if (!d || !DiskVisible(m, *d, inst) || d->failed || d->spare || !d->extents.empty()) return -1;
  }
  for (uint32_t id : ids) {
    Disk* d = m.FindDisk(id);
    d->uninitialized = false;
    d->legacy = false;
    // The configuration area keeps its size and is filled with zeros, whereas the staged data is
    // emptied.
    std::fill(d->config.begin(), d->config.end(), 0);
    d->staged.clear();
  }
  return 0;
}

// Applies only the settings whose bits are set in s.mask. All tests come before the first write,
// so a request is carried out whole or not at all; an empty mask or an unknown bit is refused.
int SetDeviceSettings(Machine& m, int inst, uint32_t disk, const NvlDeviceSettings& s) {
  Disk* d = m.FindDisk(disk);
  if (!d || !DiskVisible(m, *d, inst) || d->failed) return -1;
  const uint32_t known = NVL_SET_TCQ | NVL_SET_NCQ | NVL_SET_WRITE_CACHE | NVL_SET_READ_AHEAD | NVL_SET_SPINUP |
                         NVL_SET_BAD_SECTOR;
  if (s.mask == 0 || (s.mask & ~known)) return -1;
  // Ties a request bit to the two bits of Disk::features that belong to it: one says that the disk
  // has the switch, the other that it is on.
  struct Switch {
    uint32_t bit;
    uint8_t supported;
    uint8_t on;
    uint8_t value;
  };
  const Switch switches[] = {{NVL_SET_TCQ, NVL_FEAT_TCQ_SUPPORTED, NVL_FEAT_TCQ_ON, s.tcq},
                             {NVL_SET_NCQ, NVL_FEAT_NCQ_SUPPORTED, NVL_FEAT_NCQ_ON, s.ncq},
                             {NVL_SET_WRITE_CACHE, NVL_FEAT_WRITE_CACHE_SUPPORTED, NVL_FEAT_WRITE_CACHE_ON, s.write_cache},
                             {NVL_SET_READ_AHEAD, NVL_FEAT_READ_AHEAD_SUPPORTED, NVL_FEAT_READ_AHEAD_ON, s.read_ahead}};
  // A switch the disk lacks is refused even when the request is to turn it off.
  for (const auto& w : switches)
    if ((s.mask & w.bit) && !(d->features & w.supported)) return -1;
  const Controller& c = m.controllers[static_cast<size_t>(d->controller)];
  // Spin-up also depends on the controller having feature bit 0x10. The limit of 3 matches the two
  // bits that FillDisk reports.
  if ((s.mask & NVL_SET_SPINUP) && (!(c.features & 0x10) || s.spinup > 3)) return -1;
  for (const auto& w : switches) {
    if (!(s.mask & w.bit)) continue;
    // Any non-zero value means on. Only the on bit changes; the supported bit stays.
    if (w.value) d->features |= w.on;
    else d->features &= static_cast<uint8_t>(~w.on);
  }
  if (s.mask & NVL_SET_SPINUP) d->spinup = s.spinup;
  if (s.mask & NVL_SET_BAD_SECTOR) d->bad_sector = s.bad_sector_mark != 0;
  return 0;
}

// Returns 0 if all devices can go, -1 for an id that is unknown or hidden, and otherwise the
// 1-based position of the first device that blocks: with the second of three busy the result is 2.
// The list is judged in order and the first obstacle ends it, so an empty list gives 0.
int QueryRemove(const Machine& m, int inst, const std::vector<uint32_t>& ids, uint64_t now) {
  for (size_t k = 0; k < ids.size(); ++k) {
    if (const Disk* d = m.FindDisk(ids[k])) {
      if (!DiskVisible(m, *d, inst)) return -1;
      // A disk that holds any extent cannot go by itself; naming the array in RemoveDevices hides
      // its disks with it.
      if (d->in_use || !d->extents.empty()) return static_cast<int>(k + 1);
      continue;
    }
    const Array* a = m.FindArray(ids[k]);
    if (!a || !ArrayVisible(m, *a, inst) || NVL_ID_VALID(a->parent) || IsTransformTarget(*a)) return -1;
    if (a->in_use || (ArrayStateWord(m, *a, now) & (NVL_ARRAY_TASK_MASK | NVL_ARRAY_NEED_MIGRATE)))
      return static_cast<int>(k + 1);
  }
  return 0;
}

// Nothing is hidden unless QueryRemove passes the whole list, so there is no partial removal.
int RemoveDevices(Machine& m, int inst, const std::vector<uint32_t>& ids, uint64_t now) {
  const int q = QueryRemove(m, inst, ids, now);
  if (q != 0) return q;
  for (uint32_t id : ids) {
    if (Disk* d = m.FindDisk(id)) {
      d->removed = true;
      continue;
    }
    // Needs no null test, because QueryRemove has just found this id as an array in the same
    // machine.
    Array* a = m.FindArray(id);
    a->removed = true;
    // Hiding the array does not hide its disks, since DiskVisible reads only the disk's own flag.
    // Extents and members are kept, which lets Rescan undo the removal.
    for (uint32_t did : MemberDisks(m, *a))
      if (Disk* d = m.FindDisk(did)) d->removed = true;
  }
  return 0;
}

// Clears only the removed flag. A pulled disk stays invisible, because DiskVisible also requires
// present.
void Rescan(Machine& m, int inst) {
  for (auto& d : m.disks)
    if (d.controller >= 0 && m.controllers[static_cast<size_t>(d.controller)].instance == inst) d.removed = false;
  for (auto& a : m.arrays)
    if (m.controllers[static_cast<size_t>(a.controller)].instance == inst) a.removed = false;
}

static const char* TaskName(Task t) {
  switch (t) {
    case Task::Rebuild: return "rebuild";
    case Task::BgInit: return "background-init";
    case Task::FgInit: return "foreground-init";
    case Task::Verify: return "verify";
    case Task::Transform: return "transform";
    case Task::None: break;
  }
  return "none";
}

// Lists everything the machine holds, including pulled and removed disks and hidden arrays, so it
// can show more than a caller of the driver would get. Lines built with snprintf are cut at 511
// characters; the parameter list is appended as a string and has no such limit.
std::string DescribeMachine(const Machine& m, uint64_t now) {
  std::string out;
  char line[512];
  std::snprintf(line, sizeof line, "clock %llu ms (%s)\n", static_cast<unsigned long long>(now),
                m.manual_clock ? "manual" : "real");
  out += line;
  for (size_t i = 0; i < m.instances.size(); ++i) {
    const DriverInstance& d = m.instances[i];
    std::snprintf(line, sizeof line, "driver %zu \"%s\" version 0x%08x%s, %zu pending events\n", i, d.name.c_str(),
                  d.version, d.lost ? " LOST" : "", d.events.size());
    out += line;
    for (size_t local = 0; local < d.controllers.size(); ++local) {
      // local is the position in this driver's list, ci the index into m.controllers. Disks and
      // arrays store the latter, so the comparisons below use ci.
      const int ci = d.controllers[local];
      const Controller& c = m.controllers[static_cast<size_t>(ci)];
      std::snprintf(line, sizeof line, "  controller %zu (scsi port %d) \"%s\" pci %04x:%04x sub %04x:%04x, %d channels\n",
                    local, c.scsi_port, c.product.c_str(), c.pci_vendor, c.pci_device, c.sub_vendor, c.sub_device,
                    c.channels);
      out += line;
      std::string params = "    alarm ";
      params += c.alarm ? "sounding" : "quiet";
      params += ", parameters:";
      for (const auto& [name, p] : c.parameters)
        params += " \"" + name + "\"=" + std::to_string(p.value) + (p.enabled ? "" : " (not enabled)");
      out += params + "\n";
      for (const SimDevice* dev : Devices()) dev->Describe(m, ci, out);
      for (const auto& disk : m.disks) {
        if (disk.controller != ci) continue;
        // Only the first condition that applies is shown: a disk that is both failed and removed
        // reads "failed".
        std::string state = !disk.present ? "pulled" : disk.failed ? "failed" : disk.removed ? "removed" : "ok";
        if (disk.spare) state += ",spare";
        if (disk.uninitialized) state += ",uninitialized";
        if (disk.legacy) state += ",legacy";
        if (disk.locate) state += ",locate-led";
        std::string switches;  // the switches the disk has, and its spin-up setting
        const struct {
          uint8_t supported, on;
          const char* name;
        } kinds[] = {{NVL_FEAT_WRITE_CACHE_SUPPORTED, NVL_FEAT_WRITE_CACHE_ON, "write-cache"},
                     {NVL_FEAT_READ_AHEAD_SUPPORTED, NVL_FEAT_READ_AHEAD_ON, "read-ahead"},
                     {NVL_FEAT_TCQ_SUPPORTED, NVL_FEAT_TCQ_ON, "tcq"},
                     {NVL_FEAT_NCQ_SUPPORTED, NVL_FEAT_NCQ_ON, "ncq"}};
        for (const auto& k : kinds)
          if (disk.features & k.supported) switches += std::string(" ") + k.name + ((disk.features & k.on) ? " on," : " off,");
        switches += " spin-up " + std::to_string(disk.spinup & 3);
        // Sizes are counted in 512-byte sectors and printed in decimal gigabytes: 1953525168
        // sectors give 1000.2 GB.
        std::snprintf(line, sizeof line,
                      "    disk 0x%x ch %d slot %d \"%s\" serial %s %.1f GB %s%s free %.1f GB [%s]%s\n", disk.id,
                      disk.channel, disk.slot, disk.model.c_str(), disk.serial.c_str(),
                      static_cast<double>(disk.capacity) * 512 / 1e9, disk.sas ? "SAS" : "SATA", disk.ssd ? " SSD" : "",
                      static_cast<double>(DiskTotalFree(disk)) * 512 / 1e9, state.c_str(), switches.c_str());
        out += line;
      }
      for (const auto& a : m.arrays) {
        if (a.controller != ci) continue;
        std::string members;
        for (uint32_t id : a.members) {
          // The longest entry is a blank, "0x" and eight hex digits, 11 characters plus the NUL.
          char buf[16];
          std::snprintf(buf, sizeof buf, "%s0x%x", members.empty() ? "" : " ", id);
          members += buf;
        }
        // Progress is in ten-thousandths, so 2500 is a quarter. For a composite the task name
        // comes from its own record while the progress may come from its parts, so "none" can
        // stand beside a non-zero figure.
        std::snprintf(line, sizeof line,
                      "    array 0x%x \"%s\" type %u %.1f GB state 0x%x task %s%s %u/10000 members [%s]%s%s%s\n", a.id,
                      a.name.c_str(), a.raid_type, static_cast<double>(a.capacity) * 512 / 1e9,
                      ArrayStateWord(m, a, now), TaskName(a.task),
                      a.task == Task::None ? "" : (a.task_running ? " running" : " paused"), TaskProgress(m, a, now),
                      members.c_str(), NVL_ID_VALID(a.parent) ? " (part)" : "", a.removed ? " (removed)" : "",
                      a.locate ? " locate-led" : "");
        out += line;
      }
    }
  }
  // A negative count means no limit is set and prints nothing; 0 is printed, as no further write
  // is left.
  if (m.flash_writes_left >= 0) {
    std::snprintf(line, sizeof line, "flash stops after %d more write(s)\n", m.flash_writes_left);
    out += line;
  }
  for (const auto& [name, count] : m.fail_calls) {
    if (count <= 0) continue;
    std::snprintf(line, sizeof line, "failing %s: %d more call(s)\n", name.c_str(), count);
    out += line;
  }
  return out;
}

}  // namespace nvlsim
