/*
 * Picks a divisor by RAID level and divides the array's capacity by it once, at the end. The
 * array's own record supplies most figures; member objects are read only for critical RAID 5 or 3
 * and for RAID 5/0. A level that leaves the divisor at 0 gets the answer 0.
 */
#include "server/model/member_capacity.h"

#include "server/model/device_record.h"
#include "server/model/raid_array.h"

namespace zb {

uint64_t ComputeMemberCapacity(const RaidArray* array) {
  if (array == nullptr) return 0;
  const NvlDeviceInfoV4& info = array->info;
  const uint32_t state = devinfo::ArrayState(info);
  if (state & ArrayStateBit::Disabled) return UINT64_MAX;
  const uint64_t capacity = devinfo::Capacity(info);
  const int64_t count = devinfo::RawMemberCount(info);
  int64_t divisor = 0;
  switch (array->level) {
    case RaidLevel::Raid0:
    case RaidLevel::Raid10: divisor = count; break;
    case RaidLevel::Raid1: divisor = 1; break;
    case RaidLevel::Raid5:
    case RaidLevel::Raid3:
      if (state & ArrayStateBit::Critical) {
        const int n = array->GetMemberCount();
        bool anyDisabled = false;
        // A null entry still counts in n: 4 entries with one disabled give 3.
        for (int i = 0; i < n; ++i) {
          const StorageDevice* member = array->GetMember(i);
          if (member != nullptr && (devinfo::DiskFlags(member->info) & DiskFlag::Disabled)) anyDisabled = true;
        }
        divisor = anyDisabled ? n - 1 : n;
      } else {
        divisor = count - 1;
      }
      break;
    case RaidLevel::Raid6: divisor = count - 2; break;
    case RaidLevel::Raid01: divisor = 2; break;
    case RaidLevel::Raid50: {
      const StorageDevice* first = array->GetMember(0);
      // Two members of 3 disks each: (3 - 1) x 2 = 4.
      if (first != nullptr) divisor = (static_cast<int64_t>(devinfo::RawMemberCount(first->info)) - 1) * count;
      break;
    }
    default: return 0;
  }
  // The signed type lets RAID 6 with a count of 1 reach -1 and stop here, not turn into a huge
  // unsigned divisor.
  if (divisor <= 0) return 0;
  return capacity / static_cast<uint64_t>(divisor);
}

}  // namespace zb
