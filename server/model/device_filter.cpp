/*
 * Each filter tests a visited disk or array against its record and appends it to nodes when it
 * passes; a refusal is a plain return, so nothing tells the caller why a device is absent. The
 * tests share a few helpers: one finds a device's controller, one checks a flag word against two
 * masks, and two find the top-level array and look for a disk in it. The order of the tests
 * matters, because several filters take uninitialized or legacy disks before they look at
 * membership or free space. Results add up over visits, as no filter empties nodes.
 */
#include "server/model/device_filter.h"

#include "server/model/device_record.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_array.h"
#include "server/model/raid_system.h"

namespace zb {

namespace {

// Tested with a plain AND, so either bit alone is enough. Filters that use it decide on such disks
// early, without the free-extent and parent tests that follow.
constexpr uint32_t kUninitializedOrLegacy = DiskFlag::Uninitialized | DiskFlag::Legacy;
// Arrays nest at most two levels below a top-level array; a few more steps cover any model.
constexpr int kMaxNesting = 4;

uint32_t Flags(const PhysicalDisk* disk) { return devinfo::DiskFlags(disk->info); }
bool HasParent(const StorageDevice* device) { return IsValidDeviceId(devinfo::ParentId(device->info)); }
// The last of the first four parent-array slots (offset 242) holds an array.
bool LastSlotUsed(const PhysicalDisk* disk) { return IsValidDeviceId(devinfo::DiskArrayId(disk->info, 3)); }
// A null root gives false, so callers then skip their controller comparison and keep the disk in
// the running.
bool MoreThanOneControllerWithoutSpan(const RaidSystem* root) {
  return root != nullptr && !root->CrossController() && root->ControllerCount() > 1;
}

// Depth is 0 for the device asked about, so levels 0 to 4 are examined and a fifth step down
// answers -1. This also ends the recursion if arrays refer to each other.
int ControllerIdAt(const StorageDevice* device, int depth) {
  if (device == nullptr || !device->idValid || depth > kMaxNesting) return -1;
  if (device->kind == kDeviceKindDisk) return devinfo::ControllerIndex(device->info);
  if (device->kind != kDeviceKindArray) return -1;
  const RaidArray* array = static_cast<const RaidArray*>(device);
  // A member that answers -1 does not end the search: with a null first member and a disk of
  // controller 1 second, the array answers 1.
  for (int i = 0; i < array->GetMemberCount(); ++i) {
    const int id = ControllerIdAt(array->GetMember(i), depth + 1);
    if (id >= 0) return id;
  }
  return -1;
}

}  // namespace

DeviceFilter::~DeviceFilter() = default;

// Appends the pointer as given, so the null test has to come before the call.
void DeviceFilter::Collect(StorageDevice* device) { nodes.push_back(device); }

int GetDeviceControllerId(const StorageDevice* device) { return ControllerIdAt(device, 0); }

// mustHave asks for any shared bit, not for all of them: word 0x5 passes mustHave 0x6 through bit
// 0x4, but fails as soon as mustNot contains 0x1.
bool PassesMasks(uint32_t word, uint32_t mustHave, uint32_t mustNot) {
  return (mustHave == 0 || (word & mustHave) != 0) && (mustNot == 0 || (word & mustNot) == 0);
}

RaidArray* FindTopLevelArray(const RaidArray* array) {
  if (array == nullptr || array->root == nullptr) return nullptr;
  RaidArray* found = array->root->FindArray(array->id);
  for (int step = 0; found != nullptr && HasParent(found); ++step) {
    // Four moves to a parent are allowed. An array that still has a parent after them yields null,
    // so a cycle in the parent ids cannot loop forever.
    if (step >= kMaxNesting) return nullptr;
    found = array->root->FindArray(devinfo::ParentId(found->info));
  }
  return found;
}

bool IsMemberOfTopLevel(const RaidArray* top, uint32_t id) {
  if (top == nullptr) return false;
  // For a composite level the search goes exactly one level down and only into members that are
  // arrays; a plain level is asked directly.
  if (!RaidLevel::IsComposite(top->level)) return top->FindMember(id) != nullptr;
  for (int i = 0; i < top->GetMemberCount(); ++i) {
    const StorageDevice* member = top->GetMember(i);
    if (member != nullptr && member->kind == kDeviceKindArray &&
        static_cast<const RaidArray*>(member)->FindMember(id) != nullptr) {
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------------------------

ArrayMemberCandidateFilter::ArrayMemberCandidateFilter(int controller, RaidArray* source, int targetLevel,
                                                       bool sameControllerOnly)
    : source(source), targetLevel(targetLevel), controller(controller), sameControllerOnly(sameControllerOnly) {}

// Uninitialized and legacy disks are taken before the source is looked at, so they are offered
// even when its top-level array cannot be found. Every Collect must be paired with ++count to keep
// count equal to the list size.
void ArrayMemberCandidateFilter::VisitDisk(PhysicalDisk* disk) {
  if (disk == nullptr) return;
  const uint32_t flags = Flags(disk);
  if (sameControllerOnly && devinfo::ControllerIndex(disk->info) != controller) return;
  if (flags & DiskFlag::Disabled) return;
  if (flags & kUninitializedOrLegacy) {
    Collect(disk);
    ++count;
    return;
  }
  // This comes before the membership test, so a full fourth slot also rules out a disk that
  // already belongs to the source.
  if (LastSlotUsed(disk)) return;
  if (source != nullptr) {
    RaidArray* top = FindTopLevelArray(source);
    if (top == nullptr) return;
    if (MoreThanOneControllerWithoutSpan(disk->root)) {
      const StorageDevice* node = top;
      // Follows the first member at each level down to a disk, which stands for the controller of
      // the whole array. If the descent ends on null or on something other than a disk, no
      // comparison is made and the disk stays eligible.
      for (int depth = 0; node != nullptr && node->kind == kDeviceKindArray && depth <= kMaxNesting; ++depth) {
        node = static_cast<const RaidArray*>(node)->GetMember(0);
      }
      if (node != nullptr && node->kind == kDeviceKindDisk &&
          devinfo::ControllerIndex(node->info) != devinfo::ControllerIndex(disk->info)) {
        return;
      }
    }
    // Members of the source follow the level rule, which can accept them with no free extent. The
    // return matters: without it an accepted member that does have free space would be collected
    // again below.
    if (IsMemberOfTopLevel(top, disk->id)) {
      if (AcceptsForType(disk)) {
        Collect(disk);
        ++count;
      }
      return;
    }
  }
  if (devinfo::LargestFree(disk->info) != 0) {
    Collect(disk);
    ++count;
  }
}

// Free space settles the matter first; the levels count only for a full disk. A full disk in a
// three-member JBOD is refused for RAID 5, while one in a single-member JBOD is accepted.
bool ArrayMemberCandidateFilter::AcceptsForType(PhysicalDisk* disk) const {
  if (disk == nullptr || source == nullptr) return true;
  if (devinfo::LargestFree(disk->info) != 0) return true;
  const bool sourceJbod = source->level == RaidLevel::Jbod;
  const bool targetJbod = targetLevel == RaidLevel::Jbod;
  if (sourceJbod && devinfo::RawMemberCount(source->info) >= 2 && !targetJbod) return false;
  if (!sourceJbod && targetJbod) return false;
  return true;
}

void FreeDiskFilter::VisitDisk(PhysicalDisk* disk) {
  if (disk == nullptr) return;
  const uint32_t flags = Flags(disk);
  if (flags & DiskFlag::Disabled) return;
  // Taken ahead of the spare and parent tests, so neither can exclude such a disk; only Disabled
  // ranks higher.
  if (flags & kUninitializedOrLegacy) return Collect(disk);
  if (flags & DiskFlag::Spare) return;
  if (HasParent(disk)) return;
  Collect(disk);
}

void AddDiskFilter::VisitDisk(PhysicalDisk* disk) {
  if (disk == nullptr) return;
  RaidArray* top = FindTopLevelArray(array);
  // Without a top-level array there is no member capacity to compare with, so nothing is
  // collected, not even uninitialized disks.
  if (top == nullptr) return;
  const uint64_t memberCapacity = top->memberCapacity;
  const uint32_t flags = Flags(disk);
  if (flags & DiskFlag::Disabled) return;
  if (flags & kUninitializedOrLegacy) {
    // These disks are judged by whole capacity, which must be strictly larger, while the test on
    // the free extent below accepts equality. With a member capacity of 1000, a capacity of 1000
    // fails here but a free extent of 1000 passes there.
    if (devinfo::Capacity(disk->info) > memberCapacity) Collect(disk);
    return;
  }
  if (MoreThanOneControllerWithoutSpan(disk->root) && GetDeviceControllerId(disk) != GetDeviceControllerId(top)) {
    return;
  }
  if (IsMemberOfTopLevel(top, disk->id)) return;
  if (devinfo::LargestFree(disk->info) < memberCapacity) return;
  Collect(disk);
}

// Compares with the given array's own member capacity, with no climb to a top-level array. Disks
// with a parent are already out by then, so whole capacity is used in place of the largest free
// extent.
void AddDiskFilterV1::VisitDisk(PhysicalDisk* disk) {
  if (disk == nullptr || array == nullptr) return;
  const uint32_t flags = Flags(disk);
  if (flags & DiskFlag::Disabled) return;
  if (flags & kUninitializedOrLegacy) return Collect(disk);
  if (flags & DiskFlag::Spare) return;
  if (HasParent(disk)) return;
  if (devinfo::Capacity(disk->info) < array->memberCapacity) return;
  Collect(disk);
}

// The controller restriction binds every disk, but uninitialized or legacy ones skip the masks,
// the extent and the slot test. The extent limit is exclusive: 1954138 sectors fail, 1954139 pass.
void SpareCandidateFilter::VisitDisk(PhysicalDisk* disk) {
  if (disk == nullptr) return;
  if (sameControllerOnly && devinfo::ControllerIndex(disk->info) != controller) return;
  const uint32_t flags = Flags(disk);
  const bool usable = PassesMasks(flags, mustHave, mustNot) && devinfo::LargestFree(disk->info) > kMinFreeExtent &&
                      !LastSlotUsed(disk);
  if (usable || (flags & kUninitializedOrLegacy)) Collect(disk);
}

void DeviceFlagFilter::VisitDisk(PhysicalDisk* disk) {
  if (disk != nullptr && PassesMasks(Flags(disk), mustHave, mustNot)) Collect(disk);
}

// The same two masks are applied here to the array state word, not to disk flags, so a mask pair
// has to be chosen for the kind of device being walked.
void DeviceFlagFilter::VisitArray(RaidArray* array) {
  if (array != nullptr && PassesMasks(devinfo::ArrayState(array->info), mustHave, mustNot)) Collect(array);
}

void SpareCandidateFilterV1::VisitDisk(PhysicalDisk* disk) {
  if (disk == nullptr) return;
  const uint32_t flags = Flags(disk);
  // Bit 0x4 has no name among the disk flags: the older drivers set it on disks that must not become
  // spares, and only this list looks at it, so it stays a raw mask here on purpose.
  if (PassesMasks(flags, mustHave, mustNot) && !HasParent(disk) && (flags & 0x4) == 0) Collect(disk);
}

// The masks bind every disk, legacy ones included. A disk already holding this array in one of its
// first four slots is refused; a legacy disk needs no free extent, but an uninitialized one gets
// no such exemption.
void CacheCandidateFilter::VisitDisk(PhysicalDisk* disk) {
  if (disk == nullptr) return;
  const uint32_t flags = Flags(disk);
  if (!PassesMasks(flags, mustHave, mustNot)) return;
  for (int slot = 0; slot < 4; ++slot) {
    if (devinfo::DiskArrayId(disk->info, slot) == arrayId) return;
  }
  if (devinfo::LargestFree(disk->info) != 0 || (flags & DiskFlag::Legacy)) Collect(disk);
}

void ControllerFlagFilter::VisitDisk(PhysicalDisk* disk) {
  if (disk != nullptr && devinfo::ControllerIndex(disk->info) == controller &&
      PassesMasks(Flags(disk), mustHave, mustNot)) {
    Collect(disk);
  }
}

// An array counts for the first controller its members yield, so one with disks on controllers 0
// and 1, in that order, is listed for 0 only.
void ControllerFlagFilter::VisitArray(RaidArray* array) {
  if (array != nullptr && GetDeviceControllerId(array) == controller &&
      PassesMasks(devinfo::ArrayState(array->info), mustHave, mustNot)) {
    Collect(array);
  }
}

void ControllerDeviceFilter::VisitDisk(PhysicalDisk* disk) {
  if (disk != nullptr && devinfo::ControllerIndex(disk->info) == controller) Collect(disk);
}

void ControllerDeviceFilter::VisitArray(RaidArray* array) {
  if (array != nullptr && GetDeviceControllerId(array) == controller) Collect(array);
}

namespace {
// RAID 1/0 and RAID 5/0 are not taken themselves: their members are offered instead.
bool OffersMembersInstead(const RaidArray* array) {
  return array->level == RaidLevel::Raid10 || array->level == RaidLevel::Raid50;
}
}  // namespace

// Accept sends each member back through this visitor, so member arrays arrive here again and are
// judged one by one. Other levels, RAID 0/1 among them, are tested as a whole.
void RebuildableArrayFilter::VisitArray(RaidArray* array) {
  if (array == nullptr) return;
  if (OffersMembersInstead(array)) {
    for (int i = 0; i < array->GetMemberCount(); ++i) {
      if (StorageDevice* member = array->GetMember(i)) member->Accept(this);
    }
    return;
  }
  if (array->CanRebuild()) Collect(array);
}

void VerifiableArrayFilter::VisitArray(RaidArray* array) {
  if (array == nullptr) return;
  // The composite itself is never collected, so a caller gets the ids of the member arrays to
  // verify.
  if (OffersMembersInstead(array)) {
    for (int i = 0; i < array->GetMemberCount(); ++i) {
      if (StorageDevice* member = array->GetMember(i)) member->Accept(this);
    }
    return;
  }
  if (array->CanVerify(true)) Collect(array);
}

}  // namespace zb
