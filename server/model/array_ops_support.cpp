/*
 * Builds the creation record of a new array and moves such records to and from the configuration
 * areas of disks. WriteCreationRecord looks the array up, FillCreationRecord merges the request
 * with the array's device info, and WriteRecordToDisks sends the result to each disk piece by
 * piece. ReadRecordFromDisk uses the same offsets in the other direction. The array must already
 * be in the model, since its capacity, block size and member ids come from there.
 */
#include "server/model/array_ops_support.h"

#include <cstdio>

#include "server/events/log/packed_time.h"
#include "server/model/array_recovery.h"
#include "server/model/device_api.h"
#include "server/model/device_format.h"
#include "server/model/device_record.h"
#include "server/model/raid_array.h"
#include "server/model/raid_system.h"

namespace zb {

namespace arrayops {

uint8_t ControllerByte(uint32_t deviceId) {
  const int index = GetDeviceControllerIndex(deviceId);
  // Index 254 still fits as 255; without the limit, 255 would wrap to 0 and 256 to 1, the byte of
  // controller 0.
  if (index < 0 || index > 254) return 0;
  return static_cast<uint8_t>(index + 1);
}

namespace {

// Policies 1 and 2 add 4 and 8 to the base 0x80; any other value gets the base alone.
uint8_t CachePolicyCode(uint8_t policy) {
  if (policy == 1) return 0x84;
  if (policy == 2) return 0x88;
  return 0x80;
}

}  // namespace

ArrayRecoveryRecord FillCreationRecord(RaidArray* array, const CreationRequestFields& request) {
  ArrayRecoveryRecord record;
  // Clearing first keeps unused member slots zero and ends the texts with a NUL, since their
  // copies stop one byte short of the field.
  std::memset(&record, 0, sizeof record);
  std::vector<uint32_t> disks;
  int level = request.type;
  int memberCount = request.memberCount;
  // The members of a composite array are arrays themselves, so its disks are gathered one level
  // down: two groups of three disks give memberCount 6 and subArrayDisks 3.
  if (RaidLevel::IsComposite(array->level)) {
    level = array->level;
    int subDisks = 0;
    for (int s = 0; s < array->GetMemberCount(); ++s) {
      StorageDevice* sub = array->GetMember(s);
      if (sub == nullptr || sub->kind != kDeviceKindArray) continue;
      const int n = devinfo::MemberCount(sub->info);
      if (n > 0) subDisks = n;  // a sub-array that lists no disk does not tell the group size
      for (int i = 0; i < n && disks.size() < kRecoveryMaxMembers; ++i) disks.push_back(devinfo::MemberId(sub->info, i));
    }
    memberCount = static_cast<int>(disks.size());
    record.subArrayDisks = static_cast<uint8_t>(subDisks);
  } else {
    // The smallest of the three limits keeps the reads within the array's member list and the
    // later writes within the record's.
    const int n = std::min({memberCount, devinfo::MemberCount(array->info), kRecoveryMaxMembers});
    for (int i = 0; i < n; ++i) disks.push_back(devinfo::MemberId(array->info, i));
  }
  record.totalDisks = static_cast<uint8_t>(request.groupSize);
  // A recovery re-creates the array with the sector size it has.
  record.sectorCode = request.sectorCode >= 0 ? static_cast<uint8_t>(request.sectorCode) : devinfo::SectorCode(array->info);
  record.raidType = static_cast<uint8_t>(level);
  record.memberCount = static_cast<uint8_t>(memberCount);
  record.blockShift = devinfo::BlockShift(array->info);
  record.cachePolicyCode = CachePolicyCode(devinfo::CachePolicy(array->info));
  std::memcpy(record.name, request.name.data(), std::min(request.name.size(), sizeof record.name - 1));
  PackedTime now = 0;
  GetPackedLocalTime(&now);
  record.creationTime = now;
  record.capacity = devinfo::Capacity(array->info);
  for (size_t i = 0; i < disks.size(); ++i) {
    record.memberIds[i] = disks[i];
    std::string serial;
    GetDiskSerialText(disks[i], serial);
    std::memcpy(record.memberTexts[i], serial.data(), std::min(serial.size(), sizeof record.memberTexts[i] - 1));
  }
  return record;
}

void WriteRecordToDisks(const ArrayRecoveryRecord& record, const std::vector<uint32_t>& disks, uint8_t op, bool echo) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
  for (uint32_t disk : disks) {
    for (uint16_t offset = 0; offset < kRecoveryRecordSize; offset = static_cast<uint16_t>(offset + 512)) {
      NvlConfigRegAccess access;
      std::memset(&access, 0, sizeof access);
      access.device_id = disk;
      access.offset = offset;
      access.op = op;
      access.sub = 0;
      std::memcpy(access.data, bytes + offset, 512);
      if (echo) std::printf("start : %x \n", offset);
      // A refused piece does not stop the loops; the remaining pieces and disks are still written.
      DeviceApi::AccessConfigReg(&access);
    }
  }
}

bool ReadRecordFromDisk(uint32_t disk, ArrayRecoveryRecord* record) {
  auto* bytes = reinterpret_cast<uint8_t*>(record);
  for (uint16_t offset = 0; offset < kRecoveryRecordSize; offset = static_cast<uint16_t>(offset + 512)) {
    // Cleared for each piece, because the driver's answer comes back in this same structure.
    NvlConfigRegAccess access;
    std::memset(&access, 0, sizeof access);
    access.device_id = disk;
    access.offset = offset;
    access.op = 1;
    access.sub = 1;
    // Tested before the copy, so a refused piece leaves its 512 bytes of the record untouched.
    if (DeviceApi::AccessConfigReg(&access) != 0) return false;
    std::memcpy(bytes + offset, reinterpret_cast<const uint8_t*>(&access) + 16, 512);  // the piece read back
  }
  return true;
}

void WriteCreationRecord(RaidSystem* root, uint32_t arrayId, int type, const std::string& name,
                         const std::vector<uint32_t>& members) {
  RaidArray* array = root != nullptr ? root->FindArray(arrayId) : nullptr;
  // FillCreationRecord uses the array without a null check, so an unknown id ends here with no
  // disk written.
  if (array == nullptr) return;
  // Group size 0 leaves totalDisks 0, and sector code -1 makes the record take the array's own.
  const CreationRequestFields request{type, name, static_cast<int>(members.size()), 0, -1};
  WriteRecordToDisks(FillCreationRecord(array, request), members, 1, true);
}

}  // namespace arrayops

}  // namespace zb
