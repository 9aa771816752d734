#include "server/model/storage_device.h"

#include <cstdio>
#include <cstring>

#include "server/model/device_record.h"

namespace zb {

StorageDevice::StorageDevice(RaidSystem* owner, uint32_t deviceId)
    : root(owner), idValid(IsValidDeviceId(deviceId)), id(deviceId) {
  std::memset(&info, 0, sizeof info);
}

StorageDevice::~StorageDevice() = default;

void StorageDevice::FormatCapacity(uint64_t sectors, std::string& out) const {
  if (kind != kDeviceKindArray && devinfo::DeviceType(info) == 3) {
    out = " ";
    return;
  }
  // Decimal gigabytes cut (not rounded) to two decimals. The sector count is bounded so that the
  // byte count cannot wrap.
  if (sectors > (UINT64_MAX >> 9)) sectors = UINT64_MAX >> 9;
  uint64_t hundredths = (sectors * 512u) / 10000000u;  // 0.01 GB units
  double gigabytes = static_cast<double>(hundredths) * 0.01;
  char text[64];
  if (gigabytes > 1000.0) {
    std::snprintf(text, sizeof text, "%.2f TB", gigabytes * 0.001);
  } else {
    std::snprintf(text, sizeof text, "%.2f GB", gigabytes);
  }
  out = text;
}

}  // namespace zb
