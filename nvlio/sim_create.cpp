// Array creation, expansion / migration and the largest capacity by level.
#include <algorithm>
#include <cctype>

#include "nvlio/sim_engine.h"
#include "nvlio/sim_internal.h"

namespace nvlsim {

namespace {

// Plans and builds arrays on the simulated machine. A request first goes through PlanArray, which
// has ResolveLevel settle the level and geometry and then measures each member disk; the resulting
// Plan carries those numbers onward. MaxCapacity stops there and returns the largest size, while
// CreateArray and CreateTransform pass the plan to Size for the capacity and per-disk extent, then
// allocate extents and add the array records. Entries of Plan::available stand in the order of the
// request's members, so the allocation loops index both lists with the same i.
enum class Level { Raid0, Raid1, Raid3, Raid5, Raid6, Jbod, Raid10, Raid50, Raid01 };

// Start each request with a fresh Plan: PlanArray appends to available and, for JBOD, adds to
// max_capacity, so old figures would carry over. A group of 0 marks an array that is not a
// composite, which later code tests.
struct Plan {
  Level level = Level::Raid0;
  uint8_t top_type = NVL_RAID_0;  // driver type of the (top) array
  uint8_t sub_type = 0;           // driver type of the sub-arrays of a composite
  size_t group = 0;               // disks per sub-array
  uint64_t data_disks = 0;        // capacity = data_disks * member extent
  uint8_t block_code = 0;
  std::vector<uint64_t> available;  // per member disk, sectors
  uint64_t extent_max = 0;
  uint64_t max_capacity = 0;
};

bool Fail(std::string* why, const char* text) {
  if (why) *why = text;
  return false;
}

// Capability limit of a level (0: the driver does not offer it).
int LevelLimit(const DriverCaps& caps, Level l) {
  // The two lists in caps are parallel: the index where the code appears in types picks the limit
  // in max_members. RAID 1/0 and 0/1 share one code and so one limit.
  uint8_t code = 0;
  switch (l) {
    case Level::Raid0: code = 1; break;
    case Level::Raid1: code = 2; break;
    case Level::Raid5: code = 3; break;
    case Level::Raid6: code = 4; break;
    case Level::Raid3: code = 5; break;
    case Level::Jbod: code = 7; break;
    case Level::Raid10:
    case Level::Raid01: code = 0x12; break;
    case Level::Raid50: code = 0x13; break;
  }
  for (size_t i = 0; i < caps.types.size(); ++i)
    if (caps.types[i] == code) return caps.max_members[i];
  return 0;
}

bool Striped(Level l) { return l != Level::Raid1 && l != Level::Jbod; }

bool ResolveLevel(const DriverCaps& caps, const CreateRequest& r, Plan& p, std::string* why) {
  const size_t n = r.members.size();
  const size_t nibble = r.block_byte >> 4;
  // The separate group field wins over the high nibble, and values below 3 count as no group
  // because a RAID 5 part needs three disks. A block_byte of 0x37 with r5_group 0 gives g = 3 here
  // and block code 7 further down.
  size_t g = r.r5_group > 2 ? r.r5_group : (nibble >= 3 ? nibble : 0);
  switch (r.type) {
    case NVL_RAID_0:
      if (g) {
        p.level = Level::Raid50;
      } else {
        p.level = Level::Raid0;
      }
      break;
    case NVL_RAID_10:
    // Only a RAID 1 request with exactly two disks is a mirror pair. With four disks it becomes
    // RAID 1/0; with three it does too and then fails the even-number check below.
    case NVL_RAID_1: p.level = (n == 2 && r.type == NVL_RAID_1) ? Level::Raid1 : Level::Raid10; break;
    case NVL_RAID_5: p.level = Level::Raid5; break;
    case NVL_RAID_3: p.level = Level::Raid3; break;
    case NVL_RAID_6: p.level = Level::Raid6; break;
    case NVL_RAID_JBOD: p.level = Level::Jbod; break;
    case NVL_RAID_50:
      if (!g) return Fail(why, "RAID 5/0 without a group size");
      p.level = Level::Raid50;
      break;
    case NVL_RAID_01: p.level = Level::Raid01; break;
    default: return Fail(why, "unknown RAID type");
  }
  switch (p.level) {
    case Level::Raid0: p.top_type = NVL_RAID_0; p.data_disks = n; if (n < 1) return Fail(why, "no member"); break;
    case Level::Jbod: p.top_type = NVL_RAID_JBOD; p.data_disks = 1; if (n < 1) return Fail(why, "no member"); break;
    case Level::Raid1: p.top_type = NVL_RAID_1; p.data_disks = 1; break;
    case Level::Raid3:
    case Level::Raid5:
      p.top_type = p.level == Level::Raid3 ? NVL_RAID_3 : NVL_RAID_5;
      if (n < 3) return Fail(why, "RAID 3 and RAID 5 need three disks or more");
      p.data_disks = n - 1;
      break;
    case Level::Raid6:
      p.top_type = NVL_RAID_6;
      if (n < 4) return Fail(why, "RAID 6 needs four disks or more");
      p.data_disks = n - 2;
      break;
    case Level::Raid10:
    case Level::Raid01:
      if (n < 4 || n % 2) return Fail(why, "RAID 1/0 needs an even number of four disks or more");
      // RAID 1/0 stripes over mirror pairs, RAID 0/1 mirrors two stripes of n / 2 disks. Six disks
      // give three groups of 2 or two groups of 3, with three data disks either way.
      p.top_type = p.level == Level::Raid10 ? NVL_RAID_0 : NVL_RAID_1;
      p.sub_type = p.level == Level::Raid10 ? NVL_RAID_1 : NVL_RAID_0;
      p.group = p.level == Level::Raid10 ? 2 : n / 2;
      p.data_disks = n / 2;
      break;
    case Level::Raid50:
      // Both ways to reach this level have tested g, so it is not zero here. Six disks with g = 3
      // make two groups and 2 * (3 - 1) = 4 data disks.
      if (n % g || n / g < 2) return Fail(why, "RAID 5/0 needs whole groups, two or more");
      p.top_type = NVL_RAID_0;
      p.sub_type = NVL_RAID_5;
      p.group = g;
      p.data_disks = (n / g) * (g - 1);
      break;
  }
  const int limit = LevelLimit(caps, p.level);
  if (limit == 0) return Fail(why, "the driver does not offer this level");
  // RAID 1/0 arrives as a RAID 1 request: its own limit applies, not that of a mirror pair.
  if (static_cast<int>(n) > limit || n > 64) return Fail(why, "too many members for this level");
  if (Striped(p.level)) {
    uint8_t code = r.block_byte & 0x0F;
    // A low nibble of 0 selects code 7, which must still lie within the driver's range.
    if (code == 0) code = 7;
    if (code < caps.min_block_code || code > caps.max_block_code) return Fail(why, "block size out of range");
    p.block_code = code;
  }
  return true;
}

bool ValidName(const std::string& name, size_t max) {
  if (name.empty() || name.size() > max) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; });
}

// Checks members and measures what they allow. source: the array being transformed (or null).
bool PlanArray(const Machine& m, int inst, const CreateRequest& r, const Array* source, Plan& p, std::string* why) {
  if (inst < 0 || inst >= static_cast<int>(m.instances.size())) return Fail(why, "no driver");
  const DriverCaps& caps = m.instances[static_cast<size_t>(inst)].caps;
  if (!ResolveLevel(caps, r, p, why)) return false;
  if (r.sector_shift > 3) return Fail(why, "bad sector size");
  if (r.sector_shift && !(caps.flags & NVL_CAPS_SECTOR_SIZE)) return Fail(why, "sector size not selectable");
  int controller = -1;
  for (size_t i = 0; i < r.members.size(); ++i) {
    const uint32_t id = r.members[i];
    const Disk* d = m.FindDisk(id);
    if (!d || !DiskVisible(m, *d, inst) || d->failed) return Fail(why, "member disk not usable");
    if (std::count(r.members.begin(), r.members.end(), id) != 1) return Fail(why, "a disk is listed twice");
    if (controller < 0) controller = d->controller;
    if (d->controller != controller && caps.cross_controller != 1) return Fail(why, "members on different controllers");
    // A disk that already holds part of the source needs no further extent, so the limit of eight
    // applies only to the other disks.
    const bool own = source && HasExtent(*d, source->id);
    if (!own && d->extents.size() >= 8) return Fail(why, "a disk holds eight arrays already");
    uint64_t avail;
    if (own) {
      uint64_t others = 0;
      for (const auto& e : d->extents)
        if (e.array != source->id) others += e.length;
      // The source's own space counts as available to its target; only the extents of other arrays
      // are taken off. The comparison keeps the unsigned subtraction from wrapping, and the result
      // is rounded down to the alignment.
      avail = DiskUsable(*d) > others ? (DiskUsable(*d) - others) / kSectorAlign * kSectorAlign : 0;
    } else {
      avail = DiskLargestFree(*d);
    }
    if (avail == 0) return Fail(why, "a disk has no free space");
    p.available.push_back(avail);
  }
  // JBOD joins the disks end to end, so their free sizes add up. The other levels use one extent
  // length on every disk, so the smallest disk sets it: sizes 100, 120 and 90 in RAID 5 give an
  // extent of 90 and a capacity of 90 * 2 = 180.
  if (p.level == Level::Jbod) {
    for (uint64_t a : p.available) p.max_capacity += a;
  } else {
    p.extent_max = *std::min_element(p.available.begin(), p.available.end());
    p.max_capacity = p.extent_max * p.data_disks;
  }
  return true;
}

// Arrays and disks share one id space, so a number held by either is skipped. The counter moves on
// with each call, which keeps the ids of a composite and its parts distinct although none of them
// is in m.arrays yet.
uint32_t NextArrayId(Machine& m) {
  uint32_t id = m.next_array_id++;
  while (!NVL_ID_VALID(id) || m.FindArray(id) || m.FindDisk(id)) id = m.next_array_id++;
  return id;
}

uint8_t FreeTarget(const Machine& m, int controller) {
  for (int t = 0; t < 128; ++t) {
    bool used = false;
    // Sub-arrays have a valid parent and are passed over. With targets 0, 1 and 3 taken on the
    // controller, the result is 2.
    for (const auto& a : m.arrays)
      if (a.controller == controller && !NVL_ID_VALID(a.parent) && a.os_target == t) used = true;
    if (!used) return static_cast<uint8_t>(t);
  }
  return 127;
}

uint8_t CachePolicyOf(uint8_t flags) {
  if (flags & NVL_CREATE_CACHE_WRITE_BACK) return NVL_CACHE_WRITE_BACK;
  if (flags & NVL_CREATE_CACHE_WRITE_THROUGH) return NVL_CACHE_WRITE_THROUGH;
  return NVL_CACHE_NONE;
}

// Capacity to build and the member extent for it; false when the request does not fit.
bool Size(const CreateRequest& r, const Plan& p, uint64_t* capacity, uint64_t* extent, std::string* why) {
  uint64_t cap = r.capacity == 0 ? p.max_capacity : r.capacity;
  if (cap > p.max_capacity) return Fail(why, "capacity above the largest possible");
  if (p.level == Level::Jbod) {
    if (cap < kSectorAlign) return Fail(why, "capacity too small");
    *capacity = cap;
    *extent = 0;
    return true;
  }
  if (cap < p.data_disks * kSectorAlign) return Fail(why, "capacity too small");
  // The share per data disk is rounded up to whole sectors and then to the alignment, so that the
  // extents hold the full capacity. In units of kSectorAlign, a capacity of 10 over 3 data disks
  // gives extents of 4, while *capacity stays 10.
  uint64_t e = (cap + p.data_disks - 1) / p.data_disks;
  e = (e + kSectorAlign - 1) / kSectorAlign * kSectorAlign;
  if (e > p.extent_max) e = p.extent_max;
  *capacity = cap;
  *extent = e;
  return true;
}

// Takes a disk into an array: it leaves the spare pool and is initialised for RAID use.
void Claim(Disk& d, const CreateRequest& r) {
  d.spare = false;
  d.uninitialized = false;
  d.legacy = false;
  // The disable bit is handled last, so it wins when both are set. The enable bit has no effect on
  // a disk without write-cache support.
  if ((r.disk_cache & 0x01) && (d.features & NVL_FEAT_WRITE_CACHE_SUPPORTED)) d.features |= NVL_FEAT_WRITE_CACHE_ON;
  if (r.disk_cache & 0x02) d.features &= static_cast<uint8_t>(~NVL_FEAT_WRITE_CACHE_ON);
}

bool Redundant(uint8_t type) {
  return type == NVL_RAID_1 || type == NVL_RAID_3 || type == NVL_RAID_5 || type == NVL_RAID_6;
}

}  // namespace

bool MaxCapacity(const Machine& m, int inst, const CreateRequest& r, uint32_t source, uint64_t* out, std::string* why) {
  const Array* src = nullptr;
  if (NVL_ID_VALID(source)) {
    src = m.FindArray(source);
    if (!src || !ArrayVisible(m, *src, inst)) return Fail(why, "no such source array");
  }
  Plan p;
  if (!PlanArray(m, inst, r, src, p, why)) return false;
  *out = p.max_capacity;
  return true;
}

uint32_t CreateArray(Machine& m, int inst, const CreateRequest& r, uint64_t now, std::string* why) {
  Plan p;
  if (!PlanArray(m, inst, r, nullptr, p, why)) return 0;
  const DriverCaps& caps = m.instances[static_cast<size_t>(inst)].caps;
  // The comma operator drops Fail's result, so the caller gets id 0 along with the reason.
  if (!ValidName(r.name, caps.max_name_length)) return Fail(why, "bad array name"), 0u;
  for (const uint32_t id : LogicalDevices(m, inst))
    if (const Array* a = m.FindArray(id); a && a->name == r.name) return Fail(why, "name in use"), 0u;
  uint64_t capacity = 0, extent = 0;
  if (!Size(r, p, &capacity, &extent, why)) return 0;

  // Every level refuses an empty member list, so members[0] exists here.
  const Disk* first = m.FindDisk(r.members[0]);
  Array top;
  top.id = NextArrayId(m);
  top.name = r.name;
  top.raid_type = p.top_type;
  top.block_shift = p.block_code;
  top.sector_code = r.sector_shift;
  top.cache_policy = CachePolicyOf(r.flags);
  top.key = 0x4E560000u + m.next_key++;
  top.controller = first->controller;
  top.os_target = FreeTarget(m, top.controller);
  top.capacity = capacity;
  top.member_extent = extent;
  const Controller& c = m.controllers[static_cast<size_t>(top.controller)];
  top.recovery = c.recovery_area && (caps.capability_bits & NVL_CAPS2_RECOVERY);

  std::vector<Array> made;
  if (p.group) {
    // ResolveLevel made sure that the member count is a multiple of group, so the last slice ends
    // exactly at the end of the list.
    for (size_t s = 0; s * p.group < r.members.size(); ++s) {
      Array sub;
      sub.id = NextArrayId(m);
      sub.name = r.name;
      sub.raid_type = p.sub_type;
      sub.block_shift = p.sub_type == NVL_RAID_1 ? 0 : p.block_code;
      sub.sector_code = r.sector_shift;
      sub.cache_policy = top.cache_policy;
      sub.key = 0x4E560000u + m.next_key++;
      sub.controller = top.controller;
      sub.member_extent = extent;
      sub.parent = top.id;
      sub.members.assign(r.members.begin() + static_cast<long>(s * p.group),
                         r.members.begin() + static_cast<long>((s + 1) * p.group));
      // A part's capacity comes from the aligned extent, so the parts together can exceed the
      // capacity of the top array. In RAID 5/0 with groups of 3 and an extent of 100, each part
      // holds 200.
      const uint64_t data = sub.raid_type == NVL_RAID_1 ? 1 : (sub.raid_type == NVL_RAID_5 ? p.group - 1 : p.group);
      sub.capacity = extent * data;
      top.members.push_back(sub.id);
      made.push_back(sub);
    }
  } else {
    top.members = r.members;
  }
  // Space on the member disks.
  uint64_t left = capacity;
  for (size_t i = 0; i < r.members.size(); ++i) {
    Disk* d = m.FindDisk(r.members[i]);
    // In a composite the extents belong to the sub-arrays, whose members are the disks. With
    // groups of 2, disks 2 and 3 go to made[1].
    uint32_t owner = p.group ? made[i / p.group].id : top.id;
    uint64_t length = extent;
    // JBOD fills the disks in request order. With 5 units free on each of two disks and a capacity
    // of 7, the first gives 5 and the second 2. The second min keeps the round-up within the
    // disk's free space.
    if (p.level == Level::Jbod) {
      length = std::min(left, p.available[i]);
      length = (length + kSectorAlign - 1) / kSectorAlign * kSectorAlign;
      length = std::min(length, p.available[i]);
      if (length == 0) return Fail(why, "more disks than the capacity needs"), 0u;
      left -= std::min(left, length);
    }
    if (!AllocateExtent(*d, owner, length)) return Fail(why, "no room on a member disk"), 0u;
    Claim(*d, r);
  }
  // Initialisation of redundant arrays: in the array itself, or in each part of a composite.
  m.arrays.push_back(top);
  // The parts have to be in m.arrays before the loop below, which looks them up by id.
  for (auto& s : made) m.arrays.push_back(s);
  std::vector<uint32_t> to_init;
  if (p.group && Redundant(p.sub_type)) to_init.assign(top.members.begin(), top.members.end());
  if (!p.group && Redundant(p.top_type)) to_init.push_back(top.id);
  if (!(r.flags & NVL_CREATE_KEEP_OLD_DATA)) {
    for (uint32_t id : to_init) {
      Array* a = m.FindArray(id);
      // Foreground wins when both flags are set; with neither, no task starts.
      if (r.flags & NVL_CREATE_INIT_FOREGROUND) {
        a->need_init = true;
        StartTask(m, *a, Task::FgInit, now, false);
      } else if (r.flags & NVL_CREATE_INIT_BACKGROUND) {
        a->need_init = true;
        StartTask(m, *a, Task::BgInit, now, false);
      }
    }
  }
  return top.id;
}

uint32_t CreateTransform(Machine& m, int inst, uint32_t source, const CreateRequest& r, uint64_t now, std::string* why) {
  (void)now;
  Array* src = m.FindArray(source);
  if (!src || !ArrayVisible(m, *src, inst) || NVL_ID_VALID(src->parent) || IsTransformTarget(*src))
    return Fail(why, "no such source array"), 0u;
  if (IsComposite(m, *src)) return Fail(why, "composite arrays cannot be transformed"), 0u;
  if (IsTransformSource(*src) || src->task != Task::None || src->need_init)
    return Fail(why, "the source array is busy"), 0u;
  if (ArrayStateWord(m, *src, now) & (NVL_ARRAY_DISABLED | NVL_ARRAY_CRITICAL | NVL_ARRAY_NEED_REBUILD))
    return Fail(why, "the source array is not healthy"), 0u;
  Plan p;
  if (!PlanArray(m, inst, r, src, p, why)) return 0;
  // A RAID 1 request with four disks resolves to RAID 1/0 and is refused here.
  if (p.group) return Fail(why, "composite targets are not supported"), 0u;
  for (uint32_t id : src->members)
    if (std::find(r.members.begin(), r.members.end(), id) == r.members.end())
      return Fail(why, "the target must include every disk of the source"), 0u;
  const DriverCaps& caps = m.instances[static_cast<size_t>(inst)].caps;
  if (!ValidName(r.name, caps.max_name_length)) return Fail(why, "bad array name"), 0u;
  CreateRequest sized = r;
  // The default size is filled in before the comparison, where a 0 would look smaller than the
  // source.
  if (sized.capacity == 0) sized.capacity = p.max_capacity;
  if (sized.capacity < src->capacity) return Fail(why, "the target is smaller than the source"), 0u;
  uint64_t capacity = 0, extent = 0;
  if (!Size(sized, p, &capacity, &extent, why)) return 0;

  Array tgt;
  tgt.id = NextArrayId(m);
  tgt.name = r.name;
  tgt.raid_type = p.top_type;
  tgt.block_shift = p.block_code;
  tgt.sector_code = r.sector_shift;
  tgt.cache_policy = src->cache_policy;
  tgt.key = 0x4E560000u + m.next_key++;
  tgt.controller = src->controller;
  tgt.capacity = capacity;
  tgt.member_extent = extent;
  tgt.members = r.members;
  // Source and target carry the same pair of ids: the target gets it here, the source after the
  // loop.
  tgt.transform_source = src->id;
  tgt.transform_target = tgt.id;
  // The destination keeps a recovery record as a created array does.
  const Controller& c = m.controllers[static_cast<size_t>(tgt.controller)];
  tgt.recovery = c.recovery_area && (caps.capability_bits & NVL_CAPS2_RECOVERY);
  uint64_t left = capacity;
  for (size_t i = 0; i < r.members.size(); ++i) {
    Disk* d = m.FindDisk(r.members[i]);
    // Disks of the source get no new extent and keep the one recorded under the source's id. In a
    // JBOD their share still comes off left, so the added disks receive just the rest.
    const bool own = HasExtent(*d, src->id);
    uint64_t length = extent;
    if (p.level == Level::Jbod) {
      length = std::min(left, p.available[i]);
      left -= std::min(left, length);
      if (own) continue;
      length = (length + kSectorAlign - 1) / kSectorAlign * kSectorAlign;
      if (length == 0) continue;
    }
    if (own) continue;
    if (!AllocateExtent(*d, tgt.id, length)) return Fail(why, "no room on a member disk"), 0u;
    Claim(*d, r);
  }
  src = m.FindArray(source);
  // The source is linked only after the last possible refusal, so a failed request leaves it
  // without a target.
  src->transform_source = src->id;
  src->transform_target = tgt.id;
  m.arrays.push_back(tgt);
  return tgt.id;
}

}  // namespace nvlsim
