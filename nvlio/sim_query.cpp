// What the simulated driver reports: device lists, array states, progress and the device records.
#include <algorithm>
#include <cstring>

#include "nvlio/sim/devices/sim_device.h"
#include "nvlio/sim_engine.h"
#include "nvlio/sim_internal.h"

namespace nvlsim {

// Derives what the driver reports from the Machine's records without changing them, apart from the
// extent helpers AllocateExtent and ReleaseExtent. Visibility decides which ids an instance may
// see. Disk condition and stale bits give a member state, the member counts are weighed against
// the RAID type's tolerance, and ArrayStateWord turns the result into flags, going through the
// parts of a composite. FillDeviceInfo is where this comes together: it finds the id, clears the
// record and has it filled for a disk, an array or a simulated device. Progress is computed from
// the time passed in.
bool DiskVisible(const Machine& m, const Disk& d, int inst) {
  if (!d.present || d.removed) return false;
  if (d.controller < 0 || d.controller >= static_cast<int>(m.controllers.size())) return false;
  return m.controllers[static_cast<size_t>(d.controller)].instance == inst;
}

// Tests the array's own record only: parts and transformation targets pass, and missing disks make
// no difference. Callers that want top-level arrays must test for that themselves.
bool ArrayVisible(const Machine& m, const Array& a, int inst) {
  if (a.removed) return false;
  if (a.controller < 0 || a.controller >= static_cast<int>(m.controllers.size())) return false;
  return m.controllers[static_cast<size_t>(a.controller)].instance == inst;
}

// Both ends of a transformation store the source's id, and the source is recognised by finding its
// own. With source 5 and target 9, both have transform_source 5, and array 5 also has
// transform_target 9.
bool IsTransformTarget(const Array& a) { return NVL_ID_VALID(a.transform_source) && a.transform_source != a.id; }
bool IsTransformSource(const Array& a) { return NVL_ID_VALID(a.transform_target) && a.transform_source == a.id; }

// Leaves out parts and transformation targets, so a composite or an array being transformed
// appears once.
std::vector<uint32_t> LogicalDevices(const Machine& m, int inst) {
  std::vector<uint32_t> ids;
  for (const auto& a : m.arrays)
    if (!NVL_ID_VALID(a.parent) && !IsTransformTarget(a) && ArrayVisible(m, a, inst)) ids.push_back(a.id);
  return ids;
}

// Failed disks are listed as well, since DiskVisible does not look at that flag.
std::vector<uint32_t> PhysicalDevices(const Machine& m, int inst) {
  std::vector<uint32_t> ids;
  for (const auto& d : m.disks)
    if (DiskVisible(m, d, inst)) ids.push_back(d.id);
  return ids;
}

// ---- free space ----

static constexpr uint64_t kReservedSectors = 4096;  // metadata at the end of every disk
static constexpr uint64_t kAlign = 2048;            // 1 MiB

// Usable space is a whole number of 2048-sector blocks after the reserve. A capacity of 10000
// leaves 5904, rounded down to 4096; 6144 or less gives 0, which also keeps the subtraction from
// wrapping.
uint64_t DiskUsable(const Disk& d) {
  if (d.capacity <= kReservedSectors + kAlign) return 0;
  return (d.capacity - kReservedSectors) / kAlign * kAlign;
}

// Free gaps of a disk, in start order.
static std::vector<std::pair<uint64_t, uint64_t>> FreeGaps(const Disk& d) {
  // Sorts a copy, because the order of d.extents has a meaning: FillDisk takes the first known
  // array in it as the disk's parent.
  std::vector<Extent> used = d.extents;
  std::sort(used.begin(), used.end(), [](const Extent& a, const Extent& b) { return a.start < b.start; });
  std::vector<std::pair<uint64_t, uint64_t>> gaps;
  uint64_t pos = 0;
  const uint64_t end = DiskUsable(d);
  for (const auto& e : used) {
    if (e.start > pos) gaps.emplace_back(pos, std::min(e.start, end) - pos);
    // pos is the furthest end seen so far, so overlapping extents do not open a false gap. With
    // 10240 usable sectors and extents at 0 and 4096, each 2048 long, the gaps are (2048, 2048)
    // and (6144, 4096).
    pos = std::max(pos, e.start + e.length);
  }
  if (end > pos) gaps.emplace_back(pos, end - pos);
  return gaps;
}

uint64_t DiskTotalFree(const Disk& d) {
  uint64_t total = 0;
  // Each gap is rounded down before adding, so the sum counts only whole blocks: two gaps of 3072
  // sectors give 4096, not 6144.
  for (const auto& g : FreeGaps(d)) total += g.second / kAlign * kAlign;
  return total;
}

// The result is 0 when no gap holds a whole block, even if smaller scraps are free.
uint64_t DiskLargestFree(const Disk& d) {
  uint64_t best = 0;
  for (const auto& g : FreeGaps(d)) best = std::max(best, g.second / kAlign * kAlign);
  return best;
}

// Takes the first gap by start position that is long enough. The length is compared and stored
// unrounded, so any non-zero length up to DiskLargestFree fits. On false the disk is unchanged.
bool AllocateExtent(Disk& d, uint32_t array, uint64_t length) {
  if (length == 0) return false;
  for (const auto& g : FreeGaps(d)) {
    if (g.second >= length) {
      d.extents.push_back(Extent{array, g.first, length});
      return true;
    }
  }
  return false;
}

// Removes all extents booked under this id and does nothing if there are none.
void ReleaseExtent(Disk& d, uint32_t array) {
  d.extents.erase(std::remove_if(d.extents.begin(), d.extents.end(), [&](const Extent& e) { return e.array == array; }),
                  d.extents.end());
}

bool HasExtent(const Disk& d, uint32_t array) {
  return std::any_of(d.extents.begin(), d.extents.end(), [&](const Extent& e) { return e.array == array; });
}

// ---- array condition ----

bool IsComposite(const Machine& m, const Array& a) {
  // The first member decides for the whole list: if it names an array, the members are treated as
  // parts, otherwise as disks.
  return !a.members.empty() && m.FindArray(a.members[0]) != nullptr;
}

// The number of members that may be missing. A mirror survives on one copy, so three members
// tolerate two losses; types not listed tolerate none.
int Tolerance(const Array& a) {
  switch (a.raid_type) {
    case NVL_RAID_1: return a.members.empty() ? 0 : static_cast<int>(a.members.size()) - 1;
    case NVL_RAID_5:
    case NVL_RAID_3: return 1;
    case NVL_RAID_6: return 2;
    default: return 0;
  }
}

// An index past the end becomes id 0. Bad is tested before stale, so a member that is absent and
// also marked stale counts only as bad.
MemberState GetMemberState(const Machine& m, const Array& a, size_t i) {
  uint32_t id = i < a.members.size() ? a.members[i] : 0;
  if (const Array* sub = m.FindArray(id)) {
    (void)sub;
    return MemberState::Ok;  // a sub-array's condition is its own
  }
  const Disk* d = m.FindDisk(id);
  // The target of a transformation shares the source's disks until it takes the source's place.
  if (!d || !d->present || d->failed) return MemberState::Bad;
  // A present, healthy disk is still bad if it holds no extent of this array, as after its space
  // was released.
  if (!HasExtent(*d, a.id) && !(IsTransformTarget(a) && HasExtent(*d, a.transform_source))) return MemberState::Bad;
  // The bound comes first because shifting a 64-bit value by 64 or more is undefined.
  if (i < 64 && (a.stale_mask >> i & 1)) return MemberState::Stale;
  return MemberState::Ok;
}

void CountMembers(const Machine& m, const Array& a, int* bad, int* stale) {
  *bad = 0;
  *stale = 0;
  for (size_t i = 0; i < a.members.size(); ++i) {
    MemberState s = GetMemberState(m, a, i);
    if (s == MemberState::Bad) ++*bad;
    if (s == MemberState::Stale) ++*stale;
  }
}

// Stale members count against the tolerance only once something is really missing. A RAID 5 with
// two stale members stays online, with one bad and one stale it is lost (2 > 1), while a RAID 6
// survives that (2 is not more than 2).
bool LostTooMany(const Machine& m, const Array& a) {
  int bad = 0, stale = 0;
  CountMembers(m, a, &bad, &stale);
  int t = Tolerance(a);
  return bad > t || (bad > 0 && bad + stale > t);
}

uint64_t TaskDuration(const Machine& m, Task t) {
  uint64_t d = 1;
  switch (t) {
    case Task::Rebuild: d = m.rates.rebuild_ms; break;
    case Task::BgInit: d = m.rates.init_ms; break;
    case Task::FgInit: d = m.rates.fg_init_ms; break;
    case Task::Verify: d = m.rates.verify_ms; break;
    case Task::Transform: d = m.rates.transform_ms; break;
    case Task::None: break;
  }
  // Never returns 0, because OwnProgress divides by it.
  return d == 0 ? 1 : d;
}

// task_progress is the share reached by task_tick, and time since then is added while the task
// runs. With 2500 stored, a duration of 60000 ms and 15000 ms elapsed, the result is 2500 + 2500 =
// 5000. A paused task keeps the stored value, and a clock behind the tick adds nothing.
static uint32_t OwnProgress(const Machine& m, const Array& a, uint64_t now) {
  if (a.task == Task::None) return 0;
  if (!a.task_running) return a.task_progress;
  uint64_t elapsed = now > a.task_tick ? now - a.task_tick : 0;
  uint64_t dur = TaskDuration(m, a.task);
  // elapsed * 10000 / dur without overflow for any elapsed time
  uint64_t add = elapsed >= dur ? 10000 : elapsed * 10000 / dur;
  return static_cast<uint32_t>(std::min<uint64_t>(10000, a.task_progress + add));
}

// A composite is only as far along as its slowest working part: parts at 3000 and 7000 give 3000,
// and parts without a task are ignored. A transformation is recorded on the composite itself and
// so bypasses this.
uint32_t TaskProgress(const Machine& m, const Array& a, uint64_t now) {
  if (IsComposite(m, a) && a.task != Task::Transform) {
    bool any = false;
    uint32_t lowest = 10000;
    for (uint32_t id : a.members) {
      const Array* sub = m.FindArray(id);
      if (sub && sub->task != Task::None && sub->task != Task::Transform) {
        any = true;
        lowest = std::min(lowest, OwnProgress(m, *sub, now));
      }
    }
    return any ? lowest : 0;
  }
  return OwnProgress(m, a, now);
}

// Computes the flags afresh on each call. Disabled overrides everything except the recovery flag,
// so a disabled array shows neither tasks nor missing members.
uint32_t ArrayStateWord(const Machine& m, const Array& a, uint64_t now) {
  const uint32_t rec = a.recovery ? NVL_ARRAY_HAS_RECOVERY : 0u;
  if (IsTransformTarget(a)) return rec;  // the source carries the transformation's state
  uint32_t s = 0;
  if (IsComposite(m, a)) {
    if (a.disabled) return NVL_ARRAY_DISABLED | rec;
    for (uint32_t id : a.members) {
      const Array* sub = m.FindArray(id);
      if (!sub) return NVL_ARRAY_DISABLED | rec;
      uint32_t ss = ArrayStateWord(m, *sub, now);
      if (ss & NVL_ARRAY_DISABLED) return NVL_ARRAY_DISABLED | rec;
      // Only these flags rise from a part, and one part is enough to set them for the whole.
      // Recovery and transformation flags come from the composite's own record.
      s |= ss & (NVL_ARRAY_CRITICAL | NVL_ARRAY_NEED_REBUILD | NVL_ARRAY_TASK_RUNNING | NVL_ARRAY_FG_INIT |
                 NVL_ARRAY_NEED_INIT | NVL_ARRAY_VERIFYING | NVL_ARRAY_RAID6_DEGRADED);
    }
  } else {
    if (a.disabled || LostTooMany(m, a)) return NVL_ARRAY_DISABLED | rec;
    int bad = 0, stale = 0;
    CountMembers(m, a, &bad, &stale);
    if (bad > 0) {
      s |= NVL_ARRAY_CRITICAL;
      // A RAID 6 that lost one member can still rebuild and verify; one that lost two cannot.
      if (a.raid_type == NVL_RAID_6 && bad == 1) s |= NVL_ARRAY_RAID6_DEGRADED;
    }
    // Stale members alone ask for a rebuild but do not make the array critical; that takes a bad
    // one.
    if (stale > 0) s |= NVL_ARRAY_NEED_REBUILD;
    if (a.need_init) s |= NVL_ARRAY_NEED_INIT;
    if (a.task_running) {
      switch (a.task) {
        case Task::Rebuild:
        case Task::BgInit: s |= NVL_ARRAY_TASK_RUNNING; break;
        case Task::FgInit: s |= NVL_ARRAY_FG_INIT; break;
        case Task::Verify: s |= NVL_ARRAY_VERIFYING; break;
        default: break;
      }
    }
  }
  // A source that is not running its transformation, whether paused or not started, reports that
  // it still needs migrating.
  if (IsTransformSource(a)) s |= (a.task == Task::Transform && a.task_running) ? NVL_ARRAY_EXPANDING : NVL_ARRAY_NEED_MIGRATE;
  return s | rec;
}

// ---- records ----

// Copies text into a fixed field: NUL-padded, or blank-padded when pad is ' '.
static void PutText(char* field, size_t width, const std::string& text, char pad = '\0') {
  // Longer text is cut, and text that fills the field exactly leaves no room for a NUL, so readers
  // must go by the field width.
  std::memset(field, pad, width);
  std::memcpy(field, text.data(), std::min(width, text.size()));
}

// Copies text with the two bytes of every pair swapped, as ATA identify data carries it.
static void PutSwapped(char* field, size_t width, const std::string& text) {
  // Padding comes before swapping, so a blank can move in front of the last letter: "ABC" in a
  // field of four becomes "BA C".
  std::vector<char> tmp(width, ' ');
  std::memcpy(tmp.data(), text.data(), std::min(width, text.size()));
  for (size_t i = 0; i + 1 < width; i += 2) {
    field[i] = tmp[i + 1];
    field[i + 1] = tmp[i];
  }
}

// Expects a record already zeroed by FillDeviceInfo, since unused array ids and the address of a
// non-SAS disk are not written.
static void FillDisk(const Machine& m, const Disk& d, NvlDeviceInfoV4* out) {
  out->kind = NVL_KIND_DISK;
  out->os_bus = 255;
  out->os_target = 255;
  out->capacity = d.capacity;
  out->parent_id = NVL_ID_INVALID;
  NvlDiskInfoPart& p = out->disk;
  const Controller& c = m.controllers[static_cast<size_t>(d.controller)];
  const auto& list = m.instances[static_cast<size_t>(c.instance)].controllers;
  // Reports the position within the driver's own list instead of the machine-wide index: with
  // controllers 2 and 5 in the list, a disk on 5 reports 1.
  p.controller = static_cast<uint8_t>(std::find(list.begin(), list.end(), d.controller) - list.begin());
  p.channel = static_cast<uint8_t>(d.channel);
  p.device = static_cast<uint8_t>(d.slot);
  p.transfer_mode = d.transfer_mode;
  p.device_type = d.device_type;
  p.features = d.features;
  p.spinup = d.spinup & 3;
  uint32_t f = NVL_DISK_PORT_LOCATION;
  if (d.failed) f |= NVL_DISK_DISABLED;
  if (d.sas) f |= NVL_DISK_SAS;
  if (d.ssd) f |= NVL_DISK_SSD;
  if (d.uninitialized) f |= NVL_DISK_UNINITIALIZED;
  if (d.legacy) f |= NVL_DISK_LEGACY;
  if (d.bad_sector) f |= NVL_DISK_BAD_SECTOR;
  if (d.spare) f |= NVL_DISK_SPARE;
  size_t slot = 0;
  for (const auto& e : d.extents) {
    const Array* a = m.FindArray(e.array);
    if (!a) continue;
    if (slot < 8) p.array_ids[slot++] = a->id;
    // The first extent whose array still exists names the parent; extents of unknown arrays are
    // skipped.
    if (!NVL_ID_VALID(out->parent_id)) out->parent_id = a->id;
    // The disk is flagged critical if any array on it marks this member stale.
    for (size_t i = 0; i < a->members.size() && i < 64; ++i)
      if (a->members[i] == d.id && (a->stale_mask >> i & 1)) f |= NVL_DISK_CRITICAL;
  }
  p.flags = f;
  if (d.sas) {
    // The controller index goes in from bit 24 and the disk id in the low bits: controller 1 with
    // id 0x12 gives 0x5000C50001000012. The loop writes the highest byte first, whatever the
    // host's byte order.
    uint64_t addr = 0x5000C50000000000ull | (static_cast<uint64_t>(d.controller) << 24) | d.id;
    for (int i = 0; i < 8; ++i) p.sas_address[i] = static_cast<uint8_t>(addr >> (56 - 8 * i));
  }
  PutSwapped(p.serial, sizeof p.serial, d.serial);
  PutSwapped(p.firmware, sizeof p.firmware, d.firmware);
  PutText(p.model, sizeof p.model, d.model, ' ');
  p.logical_sector_size = d.sector_size;
  p.total_free = DiskTotalFree(d);
  p.largest_free = DiskLargestFree(d);
  // Runs last, so a device finds the standard fields filled and can change them.
  for (const SimDevice* dev : Devices()) dev->DiskRecord(m, d, out);
}

static void FillArray(const Machine& m, const Array& a, uint64_t now, NvlDeviceInfoV4* out) {
  out->kind = NVL_KIND_ARRAY;
  out->cache_policy = a.cache_policy;
  const bool top = !NVL_ID_VALID(a.parent) && !IsTransformTarget(a);
  out->os_bus = top ? 0 : 255;
  out->os_target = top ? a.os_target : 255;
  out->capacity = a.capacity;
  out->parent_id = NVL_ID_VALID(a.parent) ? a.parent : NVL_ID_INVALID;
  NvlArrayInfoPart& p = out->array;
  PutText(p.name, sizeof p.name, a.name);
  p.raid_type = a.raid_type;
  p.block_shift = a.block_shift;
  p.member_count = static_cast<uint8_t>(std::min<size_t>(64, a.members.size()));
  // The transformation's task sits on the source, so a target has to borrow its progress from
  // there; the pointer is null if the source no longer exists.
  const Array* source = IsTransformTarget(a) ? m.FindArray(a.transform_source) : &a;
  p.state = IsTransformTarget(a) ? 0u : ArrayStateWord(m, a, now);
  if (a.recovery) p.state |= NVL_ARRAY_HAS_RECOVERY;
  // A transformation is kept out of this field and reported in transform_progress: at 2500, the
  // source shows 0 here and 2500 there, and the target shows the same 2500.
  p.progress = (a.task == Task::Transform) ? 0 : TaskProgress(m, a, now);
  p.transform_source = a.transform_source;
  p.transform_target = a.transform_target;
  p.transform_progress = (source && source->task == Task::Transform) ? TaskProgress(m, *source, now) : 0;
  p.key = a.key;
  p.sector_code = a.sector_code;
  uint64_t mask = 0;
  for (size_t i = 0; i < a.members.size() && i < 64; ++i) {
    p.members[i] = a.members[i];
    // Marks members that are bad or stale, so positions 0 and 2 give mask 5. For a composite the
    // mask stays 0, and the parts' own records have the detail.
    if (!IsComposite(m, a) && GetMemberState(m, a, i) != MemberState::Ok) mask |= 1ull << i;
  }
  p.critical_members = mask;
}

// An id is tried as a disk, then as an array, then with the devices. A disk or array that exists
// but is hidden ends the search with false and leaves the record untouched.
bool FillDeviceInfo(const Machine& m, int inst, uint32_t id, uint64_t now, NvlDeviceInfoV4* out) {
  if (const Disk* d = m.FindDisk(id)) {
    if (!DiskVisible(m, *d, inst)) return false;
    // The first four bytes keep what the caller put there; everything after them is cleared.
    std::memset(reinterpret_cast<uint8_t*>(out) + 4, 0, sizeof *out - 4);
    FillDisk(m, *d, out);
    return true;
  }
  if (const Array* a = m.FindArray(id)) {
    if (!ArrayVisible(m, *a, inst)) return false;
    std::memset(reinterpret_cast<uint8_t*>(out) + 4, 0, sizeof *out - 4);
    FillArray(m, *a, now, out);
    return true;
  }
  for (const SimDevice* dev : Devices()) {
    // Cleared anew for each device, so nothing written by one that then declined reaches the next.
    std::memset(reinterpret_cast<uint8_t*>(out) + 4, 0, sizeof *out - 4);
    if (dev->DeviceRecord(m, inst, id, now, out)) return true;
  }
  return false;
}

}  // namespace nvlsim
