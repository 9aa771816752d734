/*
 * Builds an array of the model from its driver record, together with the tree of its members, and
 * answers which operations are possible on it. Refresh copies the record into info and makes the
 * texts; Build then loads the samples, sets the delete and rename rights and attaches the members,
 * following member arrays and a transformation target only to a limited depth. The predicates and
 * status texts work on the state bits in info, so they depend on the last Refresh, and several
 * also look up the parent array through root. Progress samples are loaded in Build and stored by
 * the destructor.
 */
#include "server/model/raid_array.h"

#include <cstdio>
#include <cstring>

#include "server/model/device_api.h"
#include "server/model/device_format.h"
#include "server/model/device_record.h"
#include "server/model/driver_capabilities.h"
#include "server/model/model_change_count.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_system.h"

namespace zb {

namespace {

bool ReadableRecord(uint32_t id) {
  if (!IsValidDeviceId(id)) return false;
  NvlDeviceInfoV4 info;
  std::memset(&info, 0, sizeof info);
  return DeviceApi::GetDeviceInfoV4(0, id, &info) == 0;
}

// RAID types (record byte 144) of the redundant levels: 2-5, and the extended codes 8-10.
bool RedundantType(int type) { return (type >= 2 && type <= 5) || (type >= 8 && type <= 10); }
bool CacheableLevel(int level) { return level == 1 || level == 2 || level == 3 || level == 7; }

// Progress is kept in hundredths of a percent and the fraction is cut off: 4275 gives 42%, 10000
// gives 100%.
std::string Percent(uint32_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%u%%", value / 100u);
  return text;
}

std::string WithText(const char* word, const std::string& text) { return std::string(word) + " " + text; }

// The tasks whose progress the record keeps in its task progress field (a transformation keeps its own).
constexpr uint32_t kProgressTasks = ArrayStateBit::Running | ArrayStateBit::Verifying | ArrayStateBit::ForegroundInit;
// Work the array waits for: a migration or an initialisation.
constexpr uint32_t kPendingWork = ArrayStateBit::NeedsMigrating | ArrayStateBit::NeedsInit;
// A transformation running or waiting to migrate.
constexpr uint32_t kTransformWork = ArrayStateBit::Transforming | ArrayStateBit::NeedsMigrating;

}  // namespace

RaidArray::RaidArray(RaidSystem* owner, uint32_t deviceId) : RaidArray(owner, deviceId, 0) {}

RaidArray::RaidArray(RaidSystem* owner, uint32_t deviceId, int depth) : StorageDevice(owner, deviceId), depth_(depth) {
  Build();
}

void RaidArray::Build() {
  // On failure the array stays without members or samples, and this call has not set refreshed;
  // whoever builds an array has to test that flag, as the loops below do for member arrays and the
  // target.
  if (Refresh() != 0) return;
  RefreshCacheInfo();
  if (root != nullptr && root->ArrayCacheReset() && !SampleCacheEmpty(SampleCache::Arrays)) {
    ClearArraySampleCache();
    ring.Reset();
  }
  LoadProgressSamples();
  if (!idValid) return;  // an offline placeholder has nothing more

  const uint32_t state = devinfo::ArrayState(info);
  canDelete = IsTopLevel() && !HasFlags(0);
  // An array that is the target of a transformation stays undeletable as long as the record of its
  // source can still be read.
  if (devinfo::TransformTarget(info) == id && ReadableRecord(devinfo::TransformSource(info))) canDelete = false;
  canRename = !HasFlags(0) && !(state & (ArrayStateBit::Disabled | ArrayStateBit::Critical)) && IsTopLevel();

  const int count = devinfo::MemberCount(info);
  // Ends the recursion of Build through member arrays and transformation targets, so records that
  // refer to each other in a circle cannot make it endless.
  const bool followArrays = depth_ < kMaxDepth;
  for (int i = 0; i < count; ++i) {
    const uint32_t memberId = devinfo::MemberId(info, i);
    StorageDevice* member = nullptr;
    if (RaidLevel::IsComposite(level)) {
      if (!followArrays) continue;
      // An invalid member id is replaced by 0, which builds an offline placeholder, so that an
      // absent member still takes a place in the list.
      RaidArray* sub = new RaidArray(root, IsValidDeviceId(memberId) ? memberId : 0, depth_ + 1);
      if (sub->refreshed && sub->idValid) {
        char name[160];
        std::snprintf(name, sizeof name, "Member %d of \"%s\"", i + 1, identifier.c_str());
        sub->identifier = name;
      }
      member = sub;
    } else {
      // Disks are borrowed from root, not created here: a disk that root does not hold at this
      // moment is represented by an offline placeholder.
      PhysicalDisk* disk = (root != nullptr && IsValidDeviceId(memberId)) ? root->FindDisk(memberId) : nullptr;
      member = disk != nullptr ? static_cast<StorageDevice*>(disk) : new PhysicalDisk(root, 0);
    }
    if (member->refreshed && AddMember(member) >= 0) continue;
    // A member that was refused, being unreadable or beyond kMaxMembers, is freed here only if
    // this array made it; a disk from root must be left alone.
    const bool owned = member->kind == kDeviceKindArray || !member->idValid;
    if (owned) delete member;
  }

  const uint32_t target = devinfo::TransformTarget(info);
  // Only the source of a transformation holds the other array as a child object, so that the two
  // do not build each other in turn.
  if (followArrays && IsValidDeviceId(target) && target != id && devinfo::TransformSource(info) == id) {
    transformTarget = new RaidArray(root, target, depth_ + 1);
    if (!transformTarget->refreshed) {
      delete transformTarget;
      transformTarget = nullptr;
    }
  }
}

RaidArray::~RaidArray() {
  SaveProgressSamples();
  for (int i = 0; i < memberCount; ++i) {
    StorageDevice* member = members[i];
    if (member == nullptr) continue;
    // Member arrays and offline placeholders belong to this array; present disks to the root.
    if (member->kind == kDeviceKindArray || !member->idValid) delete member;
    members[i] = nullptr;
  }
  delete transformTarget;
  transformTarget = nullptr;
}

bool RaidArray::IsTopLevel() const { return !IsValidDeviceId(devinfo::ParentId(info)); }

int RaidArray::Refresh() {
  ModelChangeScope change;
  kind = kDeviceKindArray;
  if (!idValid) {
    refreshed = true;
    devinfo::SetArrayState(info, devinfo::ArrayState(info) | ArrayStateBit::Disabled);
    identifier = "Offline Array";
    return 0;
  }
  if (DeviceApi::GetDeviceInfoV4(0, id, &info) != 0 || devinfo::Kind(info) != kDeviceKindArray) return -1;
  refreshed = true;
  identifier = devinfo::ArrayName(info);
  level = FormatRaidLevel(info, levelText);
  FormatCapacity(devinfo::Capacity(info), capacityText);

  const int shift = devinfo::BlockShift(info);
  // The text is 2 to the power (shift - 1), in k: shift 7 gives 64k. The range check rules out the
  // negative shift count that 0 would cause and keeps the result within a 32-bit long.
  if ((level == 1 || level == 3 || level == 4 || level == 5 || RaidLevel::IsComposite(level)) && shift >= 1 &&
      shift <= 31) {
    char text[32];
    std::snprintf(text, sizeof text, "%ldk", 1L << (shift - 1));
    blockSizeText = text;
  }

  if (ReadDriverCapabilityBits().sectorSize) {
    static const char* const kSectorTexts[] = {"512B", "1K", "2K", "4K"};
    const uint8_t code = devinfo::SectorCode(info);
    sectorSizeText = code < 4 ? kSectorTexts[code] : "";
  }

  const uint32_t state = devinfo::ArrayState(info);
  if (!RaidLevel::IsComposite(level) && (state & kProgressTasks)) progressText = Percent(devinfo::TaskProgress(info));
  if (state & ArrayStateBit::Transforming) transformProgressText = Percent(devinfo::TransformProgress(info));
  if (devinfo::OsTarget(info) != 255) FormatOsDiskName(devinfo::OsBus(info), devinfo::OsTarget(info), osName);

  const uint8_t policy = devinfo::CachePolicy(info);
  if (root != nullptr && root->HasPerTypeOptions()) {
    if (policy == 0) cachePolicyText = "None";
    if (policy == 1) cachePolicyText = "Write Through";
    if (policy == 2) cachePolicyText = "Write Back";
  } else if (level == 4 || level == 10 || ((level == 3 || level == 5) && IsTopLevel())) {
    if (policy == 1) cachePolicyText = "Write Through";
    if (policy == 2) cachePolicyText = "Write Back";
  }
  return 0;
}

void RaidArray::SetCriticalMark() {
  StorageDevice::SetCriticalMark();
  // Bit i of the mask is matched with members[i]: a mask of 5 marks members 0 and 2.
  const uint64_t critical = devinfo::CriticalMembers(info);
  for (int i = 0; i < memberCount; ++i) {
    if ((critical >> i) & 1u) {
      if (members[i] != nullptr) members[i]->SetCriticalMark();
    }
  }
}

void RaidArray::ClearCriticalMark() {
  StorageDevice::ClearCriticalMark();
  const uint64_t critical = devinfo::CriticalMembers(info);
  for (int i = 0; i < memberCount; ++i) {
    if ((critical >> i) & 1u) {
      if (members[i] != nullptr) members[i]->ClearCriticalMark();
    }
  }
}

void RaidArray::Accept(DeviceVisitor* visitor) {
  if (visitor != nullptr) visitor->VisitArray(this);
}

namespace {

// Appends one status word to the comma-separated text and its condition bit to the mask.
void AddStatusWord(std::string& text, uint32_t& mask, const std::string& word, uint32_t bit) {
  if (!text.empty()) text += ", ";
  text += word;
  mask |= bit;
}

// The words both generations start with: "Disabled" (then nothing else: answers true) or the
// transformation words.
bool AddDisabledOrTransformWords(uint32_t state, const std::string& transformProgress, std::string& text,
                                 uint32_t& mask) {
  text.clear();
  if (state & ArrayStateBit::Disabled) {
    AddStatusWord(text, mask, "Disabled", ArrayCondition::Disabled);
    return true;
  }
  if (state & ArrayStateBit::Transforming) {
    AddStatusWord(text, mask, WithText("Expanding/Migrating", transformProgress), ArrayCondition::Transforming);
  } else if (state & ArrayStateBit::NeedsMigrating) {
    AddStatusWord(text, mask, "Expanding/Need Migrating", ArrayCondition::NeedsMigrating);
  }
  return false;
}

// The initialisation words of an array that needs initialising (state bit 0x1000).
void AddInitializationWords(uint32_t state, const std::string& progress, std::string& text, uint32_t& mask) {
  if (state & ArrayStateBit::ForegroundInit) {
    AddStatusWord(text, mask, WithText("Initializing (Foreground)", progress), ArrayCondition::Initializing);
  } else if (state & ArrayStateBit::Running) {
    AddStatusWord(text, mask, WithText("Initializing (Background)", progress), ArrayCondition::Initializing);
  } else {
    AddStatusWord(text, mask, "Uninitialized", ArrayCondition::Uninitialized);
  }
}

}  // namespace

// Disabled ends the text at once. Critical ends it too, except at level Raid6, where the rebuild,
// initialisation or verification is told as well. The caller must set mask to 0 first, since bits
// are only added here.
void RaidArray::FormatStatusText(uint32_t state, std::string& text, uint32_t& mask) const {
  if (AddDisabledOrTransformWords(state, transformProgressText, text, mask)) return;
  if (state & ArrayStateBit::Critical) {
    AddStatusWord(text, mask, "Critical", ArrayCondition::Critical);
    if (level != RaidLevel::Raid6) return;
  }
  if (state & ArrayStateBit::NeedsRebuild) {
    if (state & ArrayStateBit::Running) {
      AddStatusWord(text, mask, WithText("Rebuilding", progressText), ArrayCondition::Rebuilding);
    } else {
      AddStatusWord(text, mask, "Critical", ArrayCondition::NeedsRebuild);
    }
  } else if (state & ArrayStateBit::NeedsInit) {
    AddInitializationWords(state, progressText, text, mask);
  } else if (state & ArrayStateBit::Verifying) {
    AddStatusWord(text, mask, WithText("Verifying", progressText), ArrayCondition::Verifying);
  }
  if (text.empty()) text = "Normal";
}

// The V1 variant looks at NeedsInit before NeedsRebuild, lets Critical end the text at all levels,
// and tells a Running bit that produced no other word as Duplicating. As above, mask must be 0 on
// entry.
void RaidArray::FormatStatusTextV1(uint32_t state, std::string& text, uint32_t& mask) const {
  if (AddDisabledOrTransformWords(state, transformProgressText, text, mask)) return;
  if (state & ArrayStateBit::Critical) {
    AddStatusWord(text, mask, "Critical", ArrayCondition::Critical);
    return;
  }
  if (state & ArrayStateBit::NeedsInit) {
    AddInitializationWords(state, progressText, text, mask);
  } else if (state & ArrayStateBit::NeedsRebuild) {
    if (state & ArrayStateBit::Running) {
      AddStatusWord(text, mask, WithText("Rebuilding", progressText), ArrayCondition::Rebuilding);
    } else if (state & ArrayStateBit::ForegroundInit) {
      AddStatusWord(text, mask, WithText("Initializing", progressText), ArrayCondition::Initializing);
    } else {
      AddStatusWord(text, mask, "Critical", ArrayCondition::NeedsRebuild);
    }
  } else if (state & ArrayStateBit::Verifying) {
    AddStatusWord(text, mask, WithText("Verifying", progressText), ArrayCondition::Verifying);
  }
  if (text.empty()) {
    if (state & ArrayStateBit::Running) {
      // Only the text tells this case from a rebuild, as both set the Rebuilding condition bit.
      AddStatusWord(text, mask, WithText("Duplicating", progressText), ArrayCondition::Rebuilding);
    } else {
      text = "Normal";
    }
  }
}

void RaidArray::GetStatusText(std::string& text, uint32_t& mask, bool showCriticalMark) {
  mask = 0;
  if (!idValid) {
    text = "Offline";
    return;
  }
  uint32_t state = devinfo::ArrayState(info);
  // The mark is added as a NeedsRebuild bit to a local copy of the state, so the usual words come
  // out, such as Critical for an otherwise normal array, while info keeps the driver's value.
  if (showCriticalMark && criticalMark) state |= ArrayStateBit::NeedsRebuild;
  if (root != nullptr && root->UsesInterfaceV1()) {
    FormatStatusTextV1(state, text, mask);
  } else {
    FormatStatusText(state, text, mask);
  }
}

// A mask of 0 asks for any task bit, not for no bits. An offline placeholder answers false
// whatever is asked.
bool RaidArray::HasFlags(uint32_t mask) const {
  if (mask == 0) mask = ArrayStateBit::AnyTask;
  return idValid && (devinfo::ArrayState(info) & mask) != 0;
}

// Finds the parent through root by the id in the record, so it sees the parent's last refreshed
// state. A top-level array, or one whose parent root does not hold, answers false, which the
// predicates below take as no objection.
bool RaidArray::ParentHasFlags(uint32_t mask) const {
  const uint32_t parentId = devinfo::ParentId(info);
  if (!idValid || !IsValidDeviceId(parentId) || root == nullptr) return false;
  RaidArray* parentArray = root->FindArray(parentId);
  return parentArray != nullptr && parentArray->HasFlags(mask);
}

bool RaidArray::IsParentDisabled() const {
  const uint32_t parentId = devinfo::ParentId(info);
  if (!idValid || !IsValidDeviceId(parentId) || root == nullptr) return false;
  RaidArray* parentArray = root->FindArray(parentId);
  return parentArray != nullptr && (devinfo::ArrayState(parentArray->info) & ArrayStateBit::Disabled) != 0;
}

StorageDevice* RaidArray::GetMember(int index) const {
  if (index < 0 || index >= memberCount) return nullptr;
  return members[index];
}

namespace {

// Goes down at most two levels below the starting array and leaves out offline disks, which have
// id 0. Ids are appended as found, without a check for duplicates.
void CollectDiskIds(const RaidArray* array, int depth, std::vector<uint32_t>* ids) {
  if (array == nullptr || depth > 2) return;
  for (int i = 0; i < array->GetMemberCount(); ++i) {
    const StorageDevice* member = array->GetMember(i);
    if (member == nullptr) continue;
    if (member->kind == kDeviceKindArray) {
      CollectDiskIds(static_cast<const RaidArray*>(member), depth + 1, ids);
    } else if (member->kind == kDeviceKindDisk && member->id != 0) {
      ids->push_back(member->id);
    }
  }
}

}  // namespace

std::vector<uint32_t> RaidArray::MemberDiskIds() const {
  std::vector<uint32_t> ids;
  CollectDiskIds(this, 0, &ids);
  return ids;
}

StorageDevice* RaidArray::FindMember(uint32_t memberId) const {
  for (int i = 0; i < memberCount; ++i) {
    if (members[i] != nullptr && members[i]->id == memberId) return members[i];
  }
  return nullptr;
}

// Returns the new index, which starts at 0, or -1 when the member is null or the list is full; the
// caller then still has to dispose of the member. A member array gets its parent pointer here.
int RaidArray::AddMember(StorageDevice* member) {
  if (member == nullptr || memberCount >= kMaxMembers) return -1;
  members[memberCount] = member;
  if (member->kind == kDeviceKindArray) static_cast<RaidArray*>(member)->parent = this;
  return memberCount++;
}

// Two cases allow a rebuild, both without a running task: a redundant array that needs one and is
// not critical, or a type 4 array that is critical but still has Raid6Tolerant set. A parent that
// is disabled, transforming or waiting to migrate blocks both.
bool RaidArray::CanRebuild() const {
  if (!idValid || IsParentDisabled() || ParentHasFlags(kTransformWork)) return false;
  const uint32_t st = devinfo::ArrayState(info);
  const int type = devinfo::RaidType(info);
  const bool task = HasFlags(0);
  if (!(st & ArrayStateBit::Disabled) && !(st & ArrayStateBit::Critical) && !task && (st & ArrayStateBit::NeedsRebuild) &&
      !(st & kPendingWork) && RedundantType(type)) {
    return true;
  }
  return !(st & ArrayStateBit::Disabled) && !task && (st & ArrayStateBit::Critical) && (st & ArrayStateBit::Raid6Tolerant) &&
         (st & ArrayStateBit::NeedsRebuild) && !(st & kPendingWork) && type == 4;
}

// A disk can be added only to a redundant array that is already critical and has no task running;
// a transformation or foreground initialisation of the parent also refuses it.
bool RaidArray::CanAddDisk() const {
  if (!idValid || IsParentDisabled() || ParentHasFlags(kTransformWork | ArrayStateBit::ForegroundInit)) return false;
  const uint32_t st = devinfo::ArrayState(info);
  return RedundantType(devinfo::RaidType(info)) && (st & ArrayStateBit::Critical) &&
         !(st & (ArrayStateBit::AnyTask | ArrayStateBit::NeedsMigrating));
}

// The answer tells which kind of task can be stopped: 1 for a transformation, a task with the
// Running bit or a foreground initialisation, 2 for a verification, 0 for none.
int RaidArray::CanStop() const {
  if (!HasFlags(0)) return 0;
  const uint32_t st = devinfo::ArrayState(info);
  const bool composite = level == RaidLevel::Raid10 || level == RaidLevel::Raid50;
  if (composite && !(st & (ArrayStateBit::Transforming | ArrayStateBit::NeedsInit))) return 0;
  if ((st & ArrayStateBit::Transforming) && devinfo::TransformSource(info) == id) return 1;
  // A background initialisation can be stopped only at the top level, whereas a rebuild can be
  // stopped in a member array too.
  if ((st & ArrayStateBit::Running) && (!(st & ArrayStateBit::NeedsInit) || IsTopLevel())) return 1;
  if ((st & ArrayStateBit::ForegroundInit) && IsTopLevel()) return 1;
  return (st & ArrayStateBit::Verifying) ? 2 : 0;
}

bool RaidArray::CanInitialize() const {
  const uint32_t st = devinfo::ArrayState(info);
  return idValid && IsTopLevel() && RedundantType(level) && (st & ArrayStateBit::NeedsInit) &&
         !(st & ArrayStateBit::NeedsMigrating) && !(st & (ArrayStateBit::Disabled | ArrayStateBit::Critical)) && !HasFlags(0);
}

bool RaidArray::CanVerify(bool ignoreRunningTask) const {
  if (!idValid || IsParentDisabled() || ParentHasFlags(kTransformWork)) return false;
  if (!ignoreRunningTask && HasFlags(0)) return false;
  const uint32_t st = devinfo::ArrayState(info);
  const int type = devinfo::RaidType(info);
  const uint32_t blocked = ArrayStateBit::Disabled | ArrayStateBit::NeedsRebuild | kPendingWork;
  if (RedundantType(type) && !(st & (blocked | ArrayStateBit::Critical))) return true;
  // For type 4 the test above has already accepted the unblocked states without Critical; what
  // remains to be let through is a critical array with Raid6Tolerant set.
  const bool both = (st & ArrayStateBit::Raid6Tolerant) && (st & ArrayStateBit::Critical);
  const bool neither = !(st & ArrayStateBit::Raid6Tolerant) && !(st & ArrayStateBit::Critical);
  // A RAID 6 array may verify while critical (with Raid6Tolerant): the critical bit is left out of the mask on purpose.
  return type == 4 && (both || neither) && !(st & blocked);
}

bool RaidArray::CanTransform() const {
  if (root == nullptr || root->UsesInterfaceV1() || !IsTopLevel()) return false;
  const uint32_t st = devinfo::ArrayState(info);
  if (st & (ArrayStateBit::Disabled | ArrayStateBit::AnyTask)) return false;
  // An array that still waits to migrate qualifies only if its target is another array whose
  // record can be read now, which costs a driver call.
  if (!(st & ArrayStateBit::NeedsMigrating)) return true;
  const uint32_t target = devinfo::TransformTarget(info);
  return IsValidDeviceId(target) && target != id && ReadableRecord(target);
}

bool RaidArray::CanUnplug() {
  const uint32_t st = devinfo::ArrayState(info);
  return !(st & ArrayStateBit::Disabled) && root != nullptr && !root->UsesInterfaceV1() && idValid && IsTopLevel() &&
         !(st & (ArrayStateBit::AnyTask | ArrayStateBit::NeedsMigrating));
}

bool RaidArray::CanAttachCache() const {
  if (root == nullptr || !root->SsdCacheSupport() || identifier == "Array As Cache") return false;
  return !(devinfo::ArrayState(info) & ArrayStateBit::Disabled) && CacheableLevel(level) && devinfo::ParentId(info) == 0xFFFFFFFFu;
}

bool RaidArray::CanReenable() const {
  if (root == nullptr || !root->SsdCacheSupport() || !IsTopLevel() || !CacheableLevel(level)) return false;
  if (!(devinfo::ArrayState(info) & ArrayStateBit::Disabled)) return false;
  const int count = devinfo::MemberCount(info);
  for (int i = 0; i < count; ++i) {
    // Id 0 has to be ruled out before the lookup, because FindMember compares plain ids and would
    // answer with an offline placeholder.
    if (devinfo::MemberId(info, i) == 0) return false;
    StorageDevice* member = FindMember(devinfo::MemberId(info, i));
    if (member != nullptr && member->kind == kDeviceKindDisk && (devinfo::DiskFlags(member->info) & DiskFlag::Disabled)) {
      return false;
    }
  }
  return true;
}

// Takes the figure from a fresh record but decides from info whether there is a task at all, so a
// task begun since the last Refresh gives -1. info itself is not changed.
int RaidArray::GetTaskProgress() {
  if (!HasFlags(0)) return -1;
  NvlDeviceInfoV4 fresh;
  std::memset(&fresh, 0, sizeof fresh);
  if (DeviceApi::GetDeviceInfoV4(0, id, &fresh) != 0) return -1;
  const uint32_t st = devinfo::ArrayState(fresh);
  // The top bit is cut off so that a large figure cannot turn negative and be taken for -1.
  if (st & kProgressTasks) return static_cast<int>(devinfo::TaskProgress(fresh) & 0x7FFFFFFF);
  if (st & ArrayStateBit::Transforming) return static_cast<int>(devinfo::TransformProgress(fresh) & 0x7FFFFFFF);
  return -1;
}

void RaidArray::SampleProgress() {
  if (!HasFlags(0)) {
    if (!ring.Empty()) ring.Reset();
    return;
  }
  const uint32_t st = devinfo::ArrayState(info);
  // For these levels the work is sampled in the member arrays, unless the array as a whole
  // transforms, which has a figure of its own.
  if ((level == RaidLevel::Raid10 || level == RaidLevel::Raid50) && !(st & ArrayStateBit::Transforming)) {
    for (int i = 0; i < memberCount; ++i) {
      if (members[i] != nullptr && members[i]->kind == kDeviceKindArray) static_cast<RaidArray*>(members[i])->SampleProgress();
    }
    return;
  }
  Refresh();
  const int p = GetTaskProgress();
  if (p < 0) {
    ring.Reset();
    return;
  }
  // Add would drop a repeated figure as well; returning here also leaves the transformation target
  // unsampled until this array's figure moves.
  if (!ring.Empty() && ring.progress[ring.index] == static_cast<uint32_t>(p)) return;
  ring.Add(static_cast<uint32_t>(p), ProgressTickNow());
  if (transformTarget != nullptr) transformTarget->SampleProgress();
}

int RaidArray::GetRemainingSeconds() { return ring.RemainingSeconds(10000); }
void RaidArray::ResetProgressSamples() { ring.Reset(); }
void RaidArray::LoadProgressSamples() { LoadSampleRecord(SampleCache::Arrays, id, ring); }

void RaidArray::SaveProgressSamples() {
  // An array whose record was never read has had no samples loaded, and storing its empty ring
  // would delete those still in the cache.
  if (!idValid || !refreshed) return;
  StoreSampleRecord(SampleCache::Arrays, id, ring);
}

void RaidArray::RefreshCacheInfo() {
  cacheId = 0;
  if (root == nullptr || !root->SsdCacheSupport()) return;
  NvlCcsInfo entries[10];
  std::memset(entries, 0, sizeof entries);
  int count = DeviceApi::GetCcsInfo(0, 10, entries);
  if (count < 0) count = 0;
  // The buffer holds ten entries, so the count is brought into 0 to 10 before the loop relies on
  // it.
  if (count > 10) count = 10;
  cacheCount = count;
  for (int i = 0; i < count; ++i) {
    // If several entries name this array, the last one counts; cacheId stays 0 when none does.
    if (entries[i].array_id == id) cacheId = entries[i].cache_id;
  }
}

}  // namespace zb
