/*
 * Turns the driver's capability record into named booleans. ReadDriverCapabilityBits reads the
 * version 2 record and passes it to FromRecord only when the read returned 0, while the two record
 * readers serve callers that want the raw fields. Nothing is stored here: each call asks DeviceApi
 * again.
 */
#include "server/model/driver_capabilities.h"

#include <cstring>

#include "server/model/device_api.h"

namespace zb {

DriverCapabilityBits DriverCapabilityBits::FromRecord(const NvlDriverCapabilitiesV2& caps) {
  DriverCapabilityBits b;
  // Set without any test, so pass in only a record whose read succeeded.
  b.answered = true;
  b.stopsTasksAtShutdown = (caps.head.flags & NVL_CAPS_STOPS_TASKS_AT_SHUTDOWN) != 0;
  b.hotRemoval = (caps.head.flags & NVL_CAPS_HOT_REMOVAL) != 0;
  b.sectorSize = (caps.head.flags & NVL_CAPS_SECTOR_SIZE) != 0;
  b.diskCheck = (caps.capability_bits & NVL_CAPS2_DISK_CHECK) != 0;
  b.taskKeyHex = (caps.capability_bits & NVL_CAPS2_TASK_KEY_HEX) != 0;
  b.dvMode = (caps.capability_bits & NVL_CAPS2_DV_MODE) != 0;
  b.recovery = (caps.capability_bits & NVL_CAPS2_RECOVERY) != 0;
  b.reportCritical = (caps.capability_bits & NVL_CAPS2_REPORT_CRITICAL) != 0;
  b.flashSizeShown = caps.flash_size != 0 && caps.flash_size != 0xFFFFFFFFu;
  return b;
}

int ReadDriverCapabilitiesV2(NvlDriverCapabilitiesV2* caps) {
  std::memset(caps, 0, sizeof *caps);
  caps->head.size = sizeof(NvlDriverCapabilities);
  return DeviceApi::GetDriverCapabilitiesV2(0, caps);
}

int ReadDriverCapabilities(NvlDriverCapabilities* caps) {
  std::memset(caps, 0, sizeof *caps);
  caps->size = sizeof(NvlDriverCapabilities);
  return DeviceApi::GetDriverCapabilities(0, caps);
}

DriverCapabilityBits ReadDriverCapabilityBits() {
  NvlDriverCapabilitiesV2 caps;
  // The default object has answered false, which tells a failed read from a driver that answered
  // with no capabilities.
  if (ReadDriverCapabilitiesV2(&caps) != 0) return DriverCapabilityBits();
  return DriverCapabilityBits::FromRecord(caps);
}

}  // namespace zb
