#include "server/views/check_disk_view.h"

#include <atomic>
#include <cstring>

#include "nvlio/nvlio.h"
#include "server/model/device_api.h"

namespace zb {

namespace {
std::atomic<CheckDiskStatusReader> theReader{nullptr};
}

void SetCheckDiskStatusReader(CheckDiskStatusReader reader) { theReader.store(reader); }

bool ReadCheckDiskStatus(uint32_t deviceId, CheckDiskView* out) {
  CheckDiskStatusReader reader = theReader.load();
  if (reader == nullptr || out == nullptr) return false;
  return reader(deviceId, out);
}

bool DriverSupportsDiskCheck() {
  NvlDriverCapabilitiesV2 caps;
  std::memset(&caps, 0, sizeof caps);
  caps.head.size = sizeof(NvlDriverCapabilities);
  return DeviceApi::GetDriverCapabilitiesV2(0, &caps) == 0 && (caps.capability_bits & NVL_CAPS2_DISK_CHECK) != 0;
}

}  // namespace zb
