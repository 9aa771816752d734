// RaidArray: one array of the model, with its members (disks owned by the root, member arrays and
// offline placeholders owned by this array), its transform target, display texts, status words,
// operation predicates and the progress samples of its running task.
//
// Created by the root (RaidSystem) or by a composite array for its members; see storage_device.h
// for ownership. Threads: under the root's rules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/model/progress_samples.h"
#include "server/model/storage_device.h"

namespace zb {

// Condition-mask bits of an array (GetStatusText).
namespace ArrayCondition {
inline constexpr uint32_t Uninitialized = 0x2, Disabled = 0x8, Critical = 0x10, NeedsRebuild = 0x40, Rebuilding = 0x80,
                          Verifying = 0x100, Initializing = 0x200, Transforming = 0x400, NeedsMigrating = 0x800;
}

// Extended RAID level codes: the record's RAID type 0-7, and 8-10 for composite arrays.
namespace RaidLevel {
inline constexpr int Unknown = 0, Raid0 = 1, Raid1 = 2, Raid5 = 3, Raid6 = 4, Raid3 = 5, Jbod = 7, Raid10 = 8, Raid01 = 9,
                     Raid50 = 10;
inline bool IsComposite(int level) { return level >= Raid10 && level <= Raid50; }
}  // namespace RaidLevel

class RaidArray : public StorageDevice {
 public:
  static constexpr int kMaxMembers = 64;

  // Builds the array (refresh, cache information, samples, flags, members, transform target).
  // Id 0 builds an offline placeholder. An array whose refresh fails stays unrefreshed and has
  // no members.
  RaidArray(RaidSystem* root, uint32_t id);
  // Saves its samples, destroys the member arrays, offline placeholders and the transform target.
  ~RaidArray() override;

  int Refresh() override;
  // Set or clear the critical mark of every member whose bit is set in the critical-members mask.
  void SetCriticalMark() override;
  void ClearCriticalMark() override;
  bool CanUnplug() override;
  void Accept(DeviceVisitor* visitor) override;
  void GetStatusText(std::string& text, uint32_t& mask, bool showCriticalMark) override;

  // Id valid and the state has any bit of mask; mask 0 stands for 0x704 (a background task runs).
  bool HasFlags(uint32_t mask) const;
  bool ParentHasFlags(uint32_t mask) const;
  bool IsParentDisabled() const;

  int GetMemberCount() const { return memberCount; }
  StorageDevice* GetMember(int index) const;
  // The ids of the disks the array is built on, through its sub-arrays (two levels down), in
  // member order; offline placeholders (id 0) are left out.
  std::vector<uint32_t> MemberDiskIds() const;
  StorageDevice* FindMember(uint32_t memberId) const;
  // Appends a member: its index, or -1 for null or a full list. A member array gets this array as
  // its parent. The caller keeps ownership rules (storage_device.h).
  int AddMember(StorageDevice* member);

  bool CanDelete() const { return canDelete; }
  bool CanRename() const { return canRename; }
  RaidArray* GetTransformTarget() const { return transformTarget; }

  bool CanRebuild() const;
  bool CanAddDisk() const;
  // 0 no; 1 a rebuild, initialisation or transform can be stopped; 2 a verify can be aborted.
  int CanStop() const;
  bool CanInitialize() const;
  bool CanVerify(bool ignoreRunningTask) const;
  bool CanTransform() const;
  bool CanAttachCache() const;
  bool CanReenable() const;

  // Fresh progress in 1/10000 (the record is read again); -1 when no task runs or the read fails.
  int GetTaskProgress();
  void SampleProgress();
  int GetRemainingSeconds();
  void ResetProgressSamples();
  void LoadProgressSamples();
  void SaveProgressSamples();
  void RefreshCacheInfo();

  // Status words for interface generation 2 and above, and below 2.
  void FormatStatusText(uint32_t state, std::string& text, uint32_t& mask) const;
  void FormatStatusTextV1(uint32_t state, std::string& text, uint32_t& mask) const;

  bool IsTopLevel() const;

  StorageDevice* members[kMaxMembers] = {};
  int memberCount = 0;
  bool canDelete = false;
  bool canRename = false;
  int level = 0;  // extended RAID level code
  ProgressRing ring;
  RaidArray* transformTarget = nullptr;  // owned
  RaidArray* parent = nullptr;           // not owned
  std::string levelText;
  std::string blockSizeText;
  std::string progressText;
  std::string transformProgressText;
  std::string cachePolicyText;
  std::string sectorSizeText;
  // Sectors per member (ComputeMemberCapacity), set by MemberCapacityVisitor on top-level arrays
  // after each build or refresh; UINT64_MAX for a disabled array, 0 until computed.
  uint64_t memberCapacity = 0;
  uint32_t cacheId = 0;
  int cacheCount = 0;

 private:
  // depth: 0 for an array of the root's table; member arrays and transform targets are built one
  // level deeper, and arrays at kMaxDepth build no further arrays, so a driver that lists an array
  // among its own members cannot make the model recurse without end.
  RaidArray(RaidSystem* root, uint32_t id, int depth);
  void Build();
  static constexpr int kMaxDepth = 2;
  int depth_ = 0;
};

}  // namespace zb
