#include "server/model/array_ops_support.h"

#include <cstdio>

#include "server/events/log/packed_time.h"
#include "server/model/array_recovery.h"
#include "server/model/device_api.h"
#include "server/model/device_format.h"
#include "server/model/device_record.h"
#include "server/model/raid_array.h"
#include "server/model/raid_system.h"

namespace arrayops {

uint8_t ControllerByte(uint32_t deviceId) {
  const int index = GetDeviceControllerIndex(deviceId);
  if (index < 0 || index > 254) return 0;
  return static_cast<uint8_t>(index + 1);
}

namespace {

uint8_t CachePolicyCode(uint8_t policy) {
  if (policy == 1) return 0x84;
  if (policy == 2) return 0x88;
  return 0x80;
}

}  // namespace

void WriteCreationRecord(RaidSystem* root, uint32_t arrayId, int type, const std::string& name,
                         const std::vector<uint32_t>& members) {
  if (root == nullptr) return;
  RaidArray* array = root->FindArray(arrayId);
  if (array == nullptr) return;
  ArrayRecoveryRecord record;
  std::memset(&record, 0, sizeof record);

  // The disks in record order: the array's own members, or the disks of each sub-array in turn.
  std::vector<uint32_t> disks;
  int level = type;
  int memberCount = static_cast<int>(members.size());
  if (RaidLevel::IsComposite(array->level)) {
    level = array->level;
    int subDisks = 0;
    for (int s = 0; s < array->GetMemberCount(); ++s) {
      StorageDevice* sub = array->GetMember(s);
      if (sub == nullptr || sub->kind != kDeviceKindArray) continue;
      const int n = devinfo::MemberCount(sub->info);
      subDisks = n;
      for (int i = 0; i < n && disks.size() < kRecoveryMaxMembers; ++i) disks.push_back(devinfo::MemberId(sub->info, i));
    }
    memberCount = static_cast<int>(disks.size());
    record.subArrayDisks = static_cast<uint8_t>(subDisks);
  } else {
    const int n = std::min(memberCount, devinfo::MemberCount(array->info));
    for (int i = 0; i < n; ++i) disks.push_back(devinfo::MemberId(array->info, i));
  }
  record.raidType = static_cast<uint8_t>(level);
  record.memberCount = static_cast<uint8_t>(memberCount);
  record.blockShift = devinfo::BlockShift(array->info);
  record.sectorCode = devinfo::SectorCode(array->info);  // a recovery re-creates the same sector size
  record.cachePolicyCode = CachePolicyCode(devinfo::CachePolicy(array->info));
  std::memcpy(record.name, name.data(), std::min(name.size(), sizeof record.name - 1));
  PackedTime now = 0;
  GetPackedLocalTime(&now);
  record.creationTime = now;
  record.capacity = devinfo::Capacity(array->info);
  for (size_t i = 0; i < disks.size() && i < static_cast<size_t>(memberCount); ++i) {
    record.memberIds[i] = disks[i];
    std::string serial;
    GetDiskSerialText(disks[i], serial);
    std::memcpy(record.memberTexts[i], serial.data(), std::min(serial.size(), sizeof record.memberTexts[i] - 1));
  }

  const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
  for (uint32_t member : members) {
    for (uint16_t offset = 0; offset < kRecoveryRecordSize; offset = static_cast<uint16_t>(offset + 512)) {
      NvlConfigRegAccess access;
      std::memset(&access, 0, sizeof access);
      access.device_id = member;
      access.offset = offset;
      access.op = 1;
      access.sub = 0;
      std::memcpy(access.data, bytes + offset, 512);
      std::printf("start : %x \n", offset);
      DeviceApi::AccessConfigReg(&access);
    }
  }
}

}  // namespace arrayops
