/*
 * Builds the model of controllers, disks and arrays from driver answers, replaces it on a refresh,
 * and serves lookups and visitor walks over it. A full build reads the capabilities first, since
 * they set the limits of the lists; disks then come before controllers and arrays, which resolve
 * ids through the disk map. The maps and the sub-array list only point at objects owned elsewhere,
 * so they are filled and cleared together with the owning lists. A refresh deletes the objects, so
 * it runs between EnterExclusive and LeaveExclusive, which keep it apart from the sampling scopes
 * of other threads.
 */
#include "server/model/raid_system.h"

#include <unordered_map>

#include <cstdio>
#include <cstring>

#include "server/core/runtime/driver_table.h"
#include "server/core/runtime/server_state.h"
#include "server/model/array_recovery.h"
#include "server/model/device_api.h"
#include "server/model/device_format.h"
#include "server/model/device_record.h"
#include "server/model/member_capacity_visitor.h"
#include "server/model/model_change_count.h"
#include "server/model/model_hooks.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_array.h"
#include "server/model/raid_controller.h"
#include "server/model/shown_state.h"

namespace zb {

namespace {
constexpr int kListRoom = 256;  // room of the device-id lists the model asks for
// Sampling scopes the calling thread holds, by root: a hold on one root says nothing of another.
thread_local std::unordered_map<const RaidSystem*, int> samplingHolds;

int& HoldsOn(const RaidSystem* root) { return samplingHolds[root]; }

// The entry goes when its count reaches zero, so a later root at the same address does not inherit
// a hold.
void DropHold(const RaidSystem* root) {
  if (--samplingHolds[root] <= 0) samplingHolds.erase(root);
}

// Looks up without inserting, unlike HoldsOn, so a thread that merely asks leaves no entry behind.
int HoldsOnIfAny(const RaidSystem* root) {
  auto it = samplingHolds.find(root);
  return it == samplingHolds.end() ? 0 : it->second;
}
}  // namespace

// The mapping does not rise with the version: 0x01010000 and below give 3, 0x01020000 gives 1,
// exactly 0x02000000 gives 2, and 0x02000001 gives 3 again.
int InterfaceGenerationOf(uint32_t version) {
  if (version <= 0x01010000u) return 3;
  if (version < 0x02000000u) return 1;
  if (version == 0x02000000u) return 2;
  return 3;
}

// ---------------------------------------------------------------------------------------------
// Construction and refresh

RaidSystem::RaidSystem() {
  ModelChangeScope change;
  std::memset(&capabilities, 0, sizeof capabilities);
  ForgetRecoveryAreas();
  BuildAll();
}

void RaidSystem::ReadGeneration() { ApplyGeneration(InterfaceGenerationOf(DeviceApi::GetVersion(0))); }

void RaidSystem::ApplyGeneration(int generation) {
  generation_ = generation;
  features_ = DriverFeatures::ForGeneration(generation);
}

// The zb:: qualifier is needed: inside the class the plain name means this method, which would
// then call itself without end.
void RaidSystem::RefillDriverTable() { zb::RefillDriverTable(); }

// Refresh calls this before ReadCapabilities, because a failed capability read clears
// enclosureSupport and that result has to stand. An enclosure count of 0 still counts as support;
// only a negative answer does not.
void RaidSystem::QueryFeatures() {
  std::memset(dvModeBlock, 0, sizeof dvModeBlock);
  dvModeKind = DeviceApi::QueryDvMode(0, dvModeBlock);
  arrayRecoverySupport = SupportsArrayRecovery(0) == 0;
  enclosureSupport = DeviceApi::GetEnclosureCount(0, 0) >= 0;
}

// False means the driver gave no record and the fallback limits are in place: 4 controllers, 4
// disks, 4 arrays and names of 16. Cross-controller mode is cleared up front, so it is off unless
// ApplyCapabilities turns it on again.
bool RaidSystem::ReadCapabilities() {
  crossController = false;
  if (ReadDriverCapabilities(&capabilities) == 0) return true;
  enclosureSupport = false;
  maxControllers = maxDisks = maxArrays = 4;
  maxNameLength = 16;
  hotRemoval = false;
  perTypeOptions = false;
  capabilityBits_ = DriverCapabilityBits();
  return false;
}

// Disk and array limits are 64 for each possible controller: 2 controllers give 128. Above 4
// controllers the product passes kListRoom (256), and the size of the id lists becomes the tighter
// bound.
void RaidSystem::ApplyCapabilities() {
  valid.store(true);
  maxControllers = capabilities.max_controllers;
  maxDisks = maxArrays = capabilities.max_controllers * 64;
  maxNameLength = capabilities.max_name_length;
  crossController = capabilities.cross_controller == 1;
  hotRemoval = (capabilities.flags & NVL_CAPS_HOT_REMOVAL) != 0;
}

// Judged by controller 0 alone; a failed read gives false.
void RaidSystem::ReadPlainModel() {
  NvlControllerInfoV2 info;
  std::memset(&info, 0, sizeof info);
  plainModel = nvl_get_controller_info_v2(0, &info) == 0 && info.interface_code == 0x80;
}

// Each state takes one of three values: 0 when the read fails, 1 when the parameter answers with a
// nonzero state, 2 when it answers with zero.
void RaidSystem::ReadParameterStates() {
  struct Item {
    const char* name;
    int* state;
  } items[] = {{"Rebuild Priority", &rebuildPriorityState},
               {"Spindown Idle Disk (minutes)", &spindownState},
               {"Auto Rebuild", &autoRebuildState}};
  for (const Item& item : items) {
    NvlControllerParameter parameter;
    std::memset(&parameter, 0, sizeof parameter);
    std::snprintf(parameter.name, sizeof parameter.name, "%s", item.name);
    // Preset to 1, so an answer that leaves this field untouched counts as 1, not as 2.
    parameter.state = 1;
    if (nvl_get_parameter(&parameter) != 0) {
      *item.state = 0;
    } else {
      *item.state = parameter.state != 0 ? 1 : 2;
    }
  }
}

// perTypeOptions also tells BuildTypeTable whether the version 2 record may be used, so this must
// run before it. A failed read leaves extendedCapabilities alone; both callers set it to 0
// beforehand.
void RaidSystem::ReadCapabilitiesV2() {
  NvlDriverCapabilitiesV2& caps = capabilitiesV2_;
  if (ReadDriverCapabilitiesV2(&caps) == 0) {
    capabilityBits_ = DriverCapabilityBits::FromRecord(caps);
    perTypeOptions = true;
    extendedCapabilities = caps.driver_version;
    diskCachePolicy = caps.disk_cache_policy;
  } else {
    capabilityBits_ = DriverCapabilityBits();
    perTypeOptions = false;
    diskCachePolicy = 0;
  }
}

// Spreads the driver's type list over one member limit and one option mask per RAID level. Levels
// the driver does not list keep 0 in both.
void RaidSystem::BuildTypeTable() {
  // The version 2 record as ReadCapabilitiesV2 read it (just before), when it was answered.
  const NvlDriverCapabilitiesV2& caps = capabilitiesV2_;
  const bool haveV2 = perTypeOptions;
  if (maxNameLength == 0) maxNameLength = 8;
  maxMembersRaid0 = maxMembersRaid1 = maxMembersJbod = maxMembersRaid5 = maxMembersRaid01 =
      maxMembersRaid10 = maxMembersRaid50 = maxMembersRaid6 = maxMembersRaid3 = 0;
  optionsRaid0 = optionsRaid1 = optionsRaid3 = optionsRaid5 = optionsJbod = optionsRaid50 = optionsRaid10 = optionsRaid6 = 0;
  optionsWithdrawn = false;
  if (capabilities.raid_types[0] != 0) {
    // The list ends at the first 0 or after 16 entries; the limits and the option masks are read
    // at the same index as the type.
    for (int i = 0; i < 16 && capabilities.raid_types[i] != 0; ++i) {
      const int c = capabilities.raid_types[i];
      const int m = capabilities.max_members[i];
      const uint32_t o = haveV2 ? (caps.type_options[i] & 0x7u) : 0u;
      // For a type listed twice the last limit stands, while the options of both entries are
      // combined.
      auto set = [&](int& maximum, uint32_t* options) {
        maximum = m;
        if (options != nullptr) *options |= o;
      };
      switch (c) {
        case 1: set(maxMembersRaid0, &optionsRaid0); break;
        case 2: set(maxMembersRaid1, &optionsRaid1); break;
        case 3: set(maxMembersRaid5, &optionsRaid5); break;
        case 4: set(maxMembersRaid6, &optionsRaid6); break;
        case 5: set(maxMembersRaid3, &optionsRaid3); break;
        case 7: set(maxMembersJbod, &optionsJbod); break;
        default:
          // Composite codes carry two level digits: 0x12 sets RAID 10 and 0x13 sets RAID 50. RAID
          // 01 is accepted as 0x11 or 0x21 and has no option mask.
          if ((c >> 4) == 1) {
            if ((c & 0xF) == 2) set(maxMembersRaid10, &optionsRaid10);
            if ((c & 0xF) == 3) set(maxMembersRaid50, &optionsRaid50);
            if ((c & 0xF) == 1) maxMembersRaid01 = m;
          } else if ((c >> 4) == 2 && (c & 0xF) == 1) {
            maxMembersRaid01 = m;
          }
          break;
      }
    }
  }
  // Only these four masks decide: options on RAID 5 alone do not keep perTypeOptions set.
  // optionsWithdrawn tells this case apart from a driver without a version 2 record.
  if (perTypeOptions && optionsRaid0 == 0 && optionsRaid1 == 0 && optionsRaid10 == 0 && optionsJbod == 0) {
    perTypeOptions = false;
    optionsWithdrawn = true;
  }
  maxBlockCode = capabilities.max_block_code;
  minBlockCode = capabilities.min_block_code;
}

// The stamp is taken before the model is read. A change that comes in during the build then leaves
// a newer stamp in the driver, and the next RefreshWhenChanged builds again; a stamp taken
// afterwards would hide that change.
void RaidSystem::NoteStamp() {
  DeviceApi::ForgetAnswers();
  uint64_t stamp = 0;
  const bool known = DeviceApi::GetChangeStamp(0, &stamp) == 0;
  stamp_.store(stamp);
  stampKnown_.store(known);
}

// Skips the work only when the tables exist, the model is valid, and both the old and the new
// stamp could be read and are equal. An unreadable stamp on either side means a refresh.
int RaidSystem::RefreshWhenChanged() {
  uint64_t stamp = 0;
  if (tablesBuilt_ && valid.load() && stampKnown_.load() && DeviceApi::GetChangeStamp(0, &stamp) == 0 &&
      stamp == stamp_.load()) {
    return 0;
  }
  return Refresh();
}

// Expects empty lists and maps, since it resets only the counters: the constructor has them empty
// by nature, and Refresh calls DestroyDevices first.
void RaidSystem::BuildAll() {
  NoteStamp();
  valid.store(false);
  resultMessage.clear();
  ReadGeneration();
  controllerCount = diskCount = arrayCount = subArrayCount = 0;
  arrayCacheReset = diskCacheReset = false;
  extendedCapabilities = 0;
  std::memset(dvModeBlock, 0, sizeof dvModeBlock);
  RefillDriverTable();
  dvModeKind = DeviceApi::QueryDvMode(0, dvModeBlock);
  enclosureSupport = DeviceApi::GetEnclosureCount(0, 0) >= 0;
  NvlDriverCapabilitiesCc cc;
  std::memset(&cc, 0, sizeof cc);
  if (DeviceApi::GetDriverCapabilitiesCc(0, &cc) == 0) {
    ssdCacheSupport = true;
    ssdCacheCapability = cc.max_caches;
  } else {
    ssdCacheSupport = false;
    ssdCacheCapability = 0;
  }
  arrayRecoverySupport = SupportsArrayRecovery(0) == 0;
  enclosureSupport = DeviceApi::GetEnclosureCount(0, 0) >= 0;
  if (!ReadCapabilities()) {
    tablesBuilt_ = false;
    return;  // invalid, without tables: GetInstance builds a new root, Refresh builds this one again
  }
  ApplyCapabilities();
  ReadPlainModel();
  ReadParameterStates();
  ReadCapabilitiesV2();
  BuildTypeTable();
  controllers.reserve(static_cast<size_t>(maxControllers));
  disks.reserve(static_cast<size_t>(maxDisks));
  arrays.reserve(static_cast<size_t>(maxArrays));
  subArrays.reserve(static_cast<size_t>(maxDisks));
  tablesBuilt_ = true;
  // Must come before EnumerateArrays, which asks FindDisk whether a logical id is really a plain
  // disk.
  EnumerateControllersAndDisks();
  EnumerateArrays();
  ComputeMemberCapacities();
  valid.store(true);
  NoteWhatPagesShow();
}

// Passes the records of disks, listed arrays and sub-arrays, in that order, to the digest. A disk
// that the driver also lists as a logical device is in two lists, so its record goes in twice. The
// pointers hold only while the model is not refreshed.
void RaidSystem::NoteWhatPagesShow() const {
  std::vector<const NvlDeviceInfoV4*> records;
  records.reserve(disks.size() + arrays.size() + subArrays.size());
  for (const PhysicalDisk* disk : disks)
    if (disk != nullptr) records.push_back(&disk->info);
  for (const StorageDevice* array : arrays)
    if (array != nullptr) records.push_back(&array->info);
  for (const RaidArray* array : subArrays)
    if (array != nullptr) records.push_back(&array->info);
  NoteShownState(ShownStateDigest(records));
}

RaidSystem::~RaidSystem() {
  DestroyDevices();
  resultMessage.clear();
}

void RaidSystem::SaveDiskSamples() {
  for (PhysicalDisk* disk : disks) {
    if (disk != nullptr) disk->SaveProgressSamples();
  }
}

void RaidSystem::DestroyDevices() {
  // Samples are saved once, while every disk still exists; then the objects go.
  SaveDiskSamples();
  // Runs before the disks are deleted, because a listed disk is still read here for its kind.
  // Deleting it here as well would free it twice, as the disks list owns it.
  for (StorageDevice* entry : arrays) {
    if (entry != nullptr && entry->kind == kDeviceKindArray) delete entry;  // disks are dropped only
  }
  for (RaidController* controller : controllers) delete controller;
  for (PhysicalDisk* disk : disks) {
    if (disk != nullptr && disk->kind == kDeviceKindDisk) delete disk;
  }
  arrays.clear();
  controllers.clear();
  disks.clear();
  // Nothing to delete here: the sub-arrays went with the composite arrays that own them.
  subArrays.clear();
  ClearMaps();
  controllerCount = diskCount = arrayCount = subArrayCount = 0;
}

void RaidSystem::ClearMaps() {
  diskById_.clear();
  arrayById_.clear();
  arrayByKey_.clear();
  controllerByIndex_.clear();
}

// Replaces each device object, so no pointer into the model may be kept across this call; keep the
// id and look it up again.
int RaidSystem::Refresh() {
  EnterExclusive();
  if (!tablesBuilt_) {
    // A root that never built its tables is built in full, never used half-made.
    DestroyDevices();
    BuildAll();
  } else {
    NoteStamp();
    ReadGeneration();
    DestroyDevices();
    extendedCapabilities = 0;
    RefillDriverTable();
    // This enumeration works with the limits and the cross-controller flag of the previous
    // capability read, which is repeated only further down.
    EnumerateControllersAndDisks();
    EnumerateArrays();
    QueryFeatures();
    if (ReadCapabilities()) {
      ApplyCapabilities();
      ReadCapabilitiesV2();
      ReadPlainModel();
      ReadParameterStates();
      // Comes before the capacities are computed, because a stop can replace the arrays, and the
      // walk after it then sees the current ones.
      StopSubArrayTasks();
      ComputeMemberCapacities();
    }
    NoteWhatPagesShow();
  }

  LeaveExclusive();
  return 0;
}

namespace {
// Follows member arrays and transform targets down to depth 3, which bounds the recursion. The
// null check lets the transform target be passed on unchecked.
void SaveArraySamplesDeep(RaidArray* array, int depth) {
  if (array == nullptr || depth > 3) return;
  array->SaveProgressSamples();
  for (int i = 0; i < array->GetMemberCount(); ++i) {
    StorageDevice* member = array->GetMember(i);
    if (member != nullptr && member->kind == kDeviceKindArray) SaveArraySamplesDeep(static_cast<RaidArray*>(member), depth + 1);
  }
  SaveArraySamplesDeep(array->GetTransformTarget(), depth + 1);
}
}  // namespace

void RaidSystem::SaveAllProgressSamples() {
  EnterExclusive();
  SaveDiskSamples();
  for (StorageDevice* entry : arrays) {
    if (entry->kind == kDeviceKindArray) SaveArraySamplesDeep(static_cast<RaidArray*>(entry), 0);
  }
  LeaveExclusive();
}

// ---------------------------------------------------------------------------------------------
// Enumeration

int RaidSystem::EnumerateControllersAndDisks() {
  controllerCount = diskCount = 0;
  int n = DeviceApi::GetControllerCount(0);
  // Without a controller the disks are not read either, so both lists stay empty.
  if (n <= 0) return 0;
  const int limit = n < maxControllers ? n : maxControllers;

  uint32_t ids[kListRoom] = {};
  int count = DeviceApi::GetPhysicalDevices(0, ids, kListRoom);
  if (count < 0) count = 0;
  if (count > kListRoom) count = kListRoom;
  for (int i = 0; i < count; ++i) {
    PhysicalDisk* disk = new PhysicalDisk(this, ids[i]);
    // A disk is kept only if it was read, has a valid id, fits the limit and is not listed yet.
    // The duplicate check uses the id from the disk object, the same one the map is keyed by.
    if (disk->refreshed && disk->idValid && diskCount < maxDisks && diskById_.count(disk->id) == 0) {
      disks.push_back(disk);
      diskById_.emplace(disk->id, disk);
      ++diskCount;
    } else {
      delete disk;
    }
  }
  // Controllers come after the disks because their channels call FindDisk while they are being
  // built.
  for (int c = 0; c < limit; ++c) {
    RaidController* controller = new RaidController(this, c);
    if (controller->valid) {
      controllers.push_back(controller);
      // Keyed by the driver's index, not by list position: if controller 0 cannot be read,
      // controller 1 is first in the list but still found under 1.
      controllerByIndex_.emplace(c, controller);
      ++controllerCount;
    } else {
      delete controller;
    }
  }
  return controllerCount;
}

// emplace keeps an existing entry, and each array is entered with its members and target before
// the next one. If the first entry has a member array with id 7 and a later entry has id 7 itself,
// FindArray(7) returns the member.
void RaidSystem::IndexArray(RaidArray* array) {
  // First match wins, in the order of the lookup: the entry, its members (composite levels), its
  // transform target and the target's members.
  arrayById_.emplace(array->id, array);
  if (RaidLevel::IsComposite(array->level)) {
    for (int i = 0; i < array->GetMemberCount(); ++i) {
      StorageDevice* member = array->GetMember(i);
      if (member != nullptr && member->kind == kDeviceKindArray && member->idValid) {
        arrayById_.emplace(member->id, static_cast<RaidArray*>(member));
      }
    }
  }
  RaidArray* target = array->GetTransformTarget();
  if (target != nullptr) {
    arrayById_.emplace(target->id, target);
    if (RaidLevel::IsComposite(target->level)) {
      for (int i = 0; i < target->GetMemberCount(); ++i) {
        StorageDevice* member = target->GetMember(i);
        if (member != nullptr && member->kind == kDeviceKindArray && member->idValid) {
          arrayById_.emplace(member->id, static_cast<RaidArray*>(member));
        }
      }
    }
  }
  // Only listed arrays get a key entry; their members and transform targets are found by id alone.
  arrayByKey_.emplace(devinfo::ArrayKey(array->info), array);
}

int RaidSystem::EnumerateArrays() {
  arrayCount = subArrayCount = 0;
  uint32_t ids[kListRoom] = {};
  const int a = DeviceApi::GetLogicalDevices(0, ids, kListRoom);
  // A failed or too large count drops the whole list, whereas the disk enumeration cuts its count
  // down to the room.
  if (a < 0 || a > maxDisks || a > kListRoom) return 0;
  for (int i = 0; i < a; ++i) {
    if (static_cast<int>(arrays.size()) >= maxArrays) break;
    PhysicalDisk* disk = FindDisk(ids[i]);
    if (disk != nullptr) {
      // The list shares this pointer with the disks list, which stays the owner. This is why walks
      // over arrays check the kind before they cast or delete.
      arrays.push_back(disk);
      ++arrayCount;
      continue;
    }
    RaidArray* array = new RaidArray(this, ids[i]);
    if (!array->refreshed || !array->idValid) {
      delete array;
      continue;
    }
    arrays.push_back(array);
    ++arrayCount;
    if (RaidLevel::IsComposite(array->level)) {
      for (int m = 0; m < array->GetMemberCount(); ++m) {
        StorageDevice* member = array->GetMember(m);
        // Sub-arrays past the limit are left out of this flat list only; they stay members of
        // their array and are still indexed below.
        if (member != nullptr && member->kind == kDeviceKindArray && subArrayCount < maxDisks) {
          subArrays.push_back(static_cast<RaidArray*>(member));
          ++subArrayCount;
        }
      }
    }
  }
  for (StorageDevice* entry : arrays) {
    if (entry->kind == kDeviceKindArray) IndexArray(static_cast<RaidArray*>(entry));
  }
  // arrayCount equals the list's length only because the list was empty on entry.
  SaveArrayRecoveryRecords(arrays.data(), arrayCount);
  if (crossController) LoadRecoveryTable(nvl_get_controller_count(0));
  return arrayCount;
}

// ---------------------------------------------------------------------------------------------
// Lookups and walkers

PhysicalDisk* RaidSystem::FindDisk(uint32_t id) const {
  auto it = diskById_.find(id);
  return it == diskById_.end() ? nullptr : it->second;
}

RaidController* RaidSystem::FindController(int controllerIndex) const {
  auto it = controllerByIndex_.find(controllerIndex);
  return it == controllerByIndex_.end() ? nullptr : it->second;
}

// Takes a position in the disks list, not a device id; a position outside the list gives null.
PhysicalDisk* RaidSystem::GetDisk(int listIndex) const {
  if (listIndex < 0 || listIndex >= static_cast<int>(disks.size())) return nullptr;
  return disks[static_cast<size_t>(listIndex)];
}

RaidArray* RaidSystem::FindArray(uint32_t id) const {
  auto it = arrayById_.find(id);
  return it == arrayById_.end() ? nullptr : it->second;
}

RaidArray* RaidSystem::FindArrayByKey(uint32_t key) const {
  auto it = arrayByKey_.find(key);
  return it == arrayByKey_.end() ? nullptr : it->second;
}

// Stops background tasks on the member arrays of disabled arrays. HasFlags(0) asks for any running
// background task.
void RaidSystem::StopSubArrayTasks() {
  ArrayTaskStopper stopper = GetArrayTaskStopper();
  std::vector<uint32_t> toStop;
  for (StorageDevice* entry : arrays) {
    if (entry->kind != kDeviceKindArray || !(devinfo::ArrayState(entry->info) & ArrayStateBit::Disabled)) continue;
    RaidArray* array = static_cast<RaidArray*>(entry);
    for (int i = 0; i < array->GetMemberCount(); ++i) {
      StorageDevice* member = array->GetMember(i);
      // The first member that is missing or not an array ends the scan of this array, so one built
      // directly on disks is left at once.
      if (member == nullptr || member->kind != kDeviceKindArray) break;
      if (static_cast<RaidArray*>(member)->HasFlags(0)) toStop.push_back(member->id);
    }
  }
  // The ids are collected first: a stop refreshes the model, which replaces these objects.
  if (stopper == nullptr) return;
  for (uint32_t id : toStop) stopper(this, id, false);
}

void RaidSystem::ComputeMemberCapacities() {
  MemberCapacityVisitor visitor;
  VisitArrays(&visitor);
}

// Visits arrays only; plain disks in the list are skipped, whereas VisitControllerArrays lets them
// through.
void RaidSystem::VisitArrays(DeviceVisitor* visitor) {
  for (StorageDevice* entry : arrays) {
    if (entry->kind == kDeviceKindArray) entry->Accept(visitor);
  }
}

// A disk answers from its own record, and an array takes the index of the first member that has
// one. Ids the model does not hold go to GetDeviceControllerIndex at the same depth. The depth
// limit ends arrays that refer to each other; -1 means no controller was found.
int RaidSystem::ControllerIndexOf(uint32_t id, int depth) const {
  if (!IsValidDeviceId(id)) return -1;
  const StorageDevice* device = FindDisk(id);
  if (device == nullptr) device = FindArray(id);
  if (device == nullptr) return GetDeviceControllerIndex(id, depth);
  const NvlDeviceInfoV4& info = device->info;
  if (devinfo::Kind(info) == kDeviceKindDisk) return devinfo::ControllerIndex(info);
  if (devinfo::Kind(info) != kDeviceKindArray || depth >= kMaxControllerLinkDepth) return -1;
  for (int i = 0; i < devinfo::kMaxMembers; ++i) {
    // Member ids come from the array's record, not from its member objects. An invalid id gives -1
    // at once, so such slots are simply passed over.
    const int c = ControllerIndexOf(devinfo::MemberId(info, i), depth + 1);
    if (c >= 0) return c;
  }
  return -1;
}

void RaidSystem::VisitControllerArrays(DeviceVisitor* visitor, int controllerIndex) {
  // Picked by the records the model holds: no driver reads for each array on every page.
  for (StorageDevice* entry : arrays) {
    if (crossController || ControllerIndexOf(entry->id, 0) == controllerIndex) entry->Accept(visitor);
  }
}

void RaidSystem::VisitDisks(DeviceVisitor* visitor) {
  for (PhysicalDisk* disk : disks) disk->Accept(visitor);
}

void RaidSystem::VisitControllers(DeviceVisitor* visitor, int controllerIndex) {
  if (visitor == nullptr) return;
  for (RaidController* controller : controllers) {
    if (crossController || controller->controllerIndex == controllerIndex) visitor->VisitController(controller);
  }
}

// ---------------------------------------------------------------------------------------------
// The busy and sampling gate

RaidSystem::SamplingScope::SamplingScope(RaidSystem* root) : root_(root) {
  zb::MutexLock lock(root_->gateLock_);
  const auto me = std::this_thread::get_id();
  // A thread that already holds a scope never waits: a refresh of another thread is then waiting
  // for that scope to end, so waiting for the refresh here would never end. The refresh changes
  // nothing until every scope of other threads has ended, so sampling on is safe.
  if (!(root_->busy_.load() && root_->busyOwner_ == me) && HoldsOnIfAny(root_) == 0) {
    while (root_->busy_.load()) root_->gateChanged_.Wait(lock);
  }
  // Each scope counts twice, for the root and for this thread, so EnterExclusive can subtract the
  // caller's own scopes.
  ++root_->samplers_;
  ++HoldsOn(root_);
}

// A scope must end on the thread that opened it, because the hold count is thread-local.
RaidSystem::SamplingScope::~SamplingScope() {
  {
    zb::MutexLock lock(root_->gateLock_);
    --root_->samplers_;
    DropHold(root_);
  }
  root_->gateChanged_.NotifyAll();
}

bool RaidSystem::IsSampling() const {
  zb::MutexLock lock(gateLock_);
  return samplers_ > 0;
}

// Returns once this thread has the root to itself; each call needs its own LeaveExclusive. Setting
// busy_ before waiting for samplers keeps new ones from other threads out, so the count can fall.
// With 3 scopes open, 2 of them on this thread, the wait is for the 1 left.
void RaidSystem::EnterExclusive() {
  zb::MutexLock lock(gateLock_);
  const auto me = std::this_thread::get_id();
  if (busy_.load() && busyOwner_ == me) {
    ++busyDepth_;  // nested on the thread that already holds the root exclusively
    return;
  }
  while (busy_.load()) gateChanged_.Wait(lock);
  busy_.store(true);
  busyOwner_ = me;
  busyDepth_ = 1;
  NoteModelChange();
  // Wait for the samplers of other threads; this thread's own scopes on this root do not count.
  while (samplers_ - HoldsOnIfAny(this) > 0) gateChanged_.Wait(lock);
}

void RaidSystem::LeaveExclusive() {
  {
    zb::MutexLock lock(gateLock_);
    // Only the outermost leave frees the root; after two nested enters, the first leave lowers the
    // depth from 2 to 1 and the root stays busy.
    if (--busyDepth_ == 0) {
      NoteModelChange();
      busy_.store(false);
      // The default id matches no running thread, so no later thread is mistaken for the owner.
      busyOwner_ = std::thread::id();
    }
  }
  // Sent even after a nested leave, which does no harm: the waiters test their condition again in
  // a loop.
  gateChanged_.NotifyAll();
}

// Promises only that no other thread's refresh was running at the moment of return, unless this
// thread holds a scope. Code that must keep the model in place while it works needs a
// SamplingScope.
void RaidSystem::WaitWhileBusy() {
  zb::MutexLock lock(gateLock_);
  if (HoldsOnIfAny(this) > 0) return;  // this thread holds the root against refreshes already
  // The owner returns at once; otherwise it would wait for itself.
  if (busy_.load() && busyOwner_ == std::this_thread::get_id()) return;
  while (busy_.load()) gateChanged_.Wait(lock);
}

// ---------------------------------------------------------------------------------------------

int GetDriverOrdinal(char* out) {
  // Gives 0 only if the server driver is "nvliop" and its port has a driver record; on -1 the
  // output is untouched. A null output just tests for this. Only the low byte is passed on, so an
  // ordinal of 0x102 would arrive as 2.
  int scsiPort = 0;
  const std::string name = GetServerDriver(&scsiPort);
  if (name != "nvliop") return -1;
  const DriverRecord* record = DriverRecordOfPort(scsiPort);
  if (record == nullptr) return -1;
  if (out != nullptr) *out = static_cast<char>(record->driverOrdinal & 0xFF);
  return 0;
}

}  // namespace zb
