/*
 * Reads the array's own info and, only when that names a valid parent, the parent's too, to find
 * the member's position in it. A parent that is not RAID 0 yields no name, not even the array's
 * own.
 */
#include "server/events/translate/member_prefix_name.h"

#include <cstdio>
#include <cstring>

#include "server/model/device_api.h"
#include "server/model/device_record.h"

namespace zb {

namespace {
bool ReadInfo(uint32_t id, NvlDeviceInfoV4& info) {
  std::memset(&info, 0, sizeof info);
  return DeviceApi::GetDeviceInfoV4(0, id, &info) == 0;
}
}  // namespace

void MemberPrefixName(uint32_t deviceId, char* out) {
  if (out == nullptr) return;
  NvlDeviceInfoV4 info;
  if (!ReadInfo(deviceId, info) || devinfo::Kind(info) != NVL_KIND_ARRAY) return;
  const uint32_t parentId = devinfo::ParentId(info);
  if (!IsValidDeviceId(parentId)) {
    const std::string name = devinfo::ArrayName(info);
    // Copies no terminator, so the text ends only because the caller zeroed out.
    std::memcpy(out, name.data(), name.size());
    return;
  }
  NvlDeviceInfoV4 parent;
  if (!ReadInfo(parentId, parent) || devinfo::RaidType(parent) != NVL_RAID_0) return;
  const int count = devinfo::MemberCount(parent);
  for (int i = 0; i < count; ++i) {
    // The list counts from zero: a match at i = 1 becomes "Member 2".
    if (devinfo::MemberId(parent, i) != deviceId) continue;
    std::snprintf(out, 64, "Member %d of %s", i + 1, devinfo::ArrayName(parent).c_str());
    return;
  }
}

}  // namespace zb
