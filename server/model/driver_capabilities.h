// The driver's capabilities asked by name: one read of the version 2 record (the 44-byte head and
// what follows it), through DeviceApi's kept answers, turned into named fields once, as
// DriverFeatures does for the interface generation. Code outside this file asks these fields, never
// the record's bits by number.
//
// RaidSystem reads them where it reads the generation (its build and refresh) and keeps them
// (RaidSystem::CapabilityBits); code that runs without a root at hand, or before the root is built,
// reads them here. Any thread (the kept answers have their own lock).
#pragma once

#include <cstdint>

#include "nvlio/nvlio.h"

namespace zb {

struct DriverCapabilityBits {
  bool answered = false;  // the driver answered the version 2 record; every field below is false otherwise
  // The head's flags (NvlDriverCapabilities::flags).
  bool stopsTasksAtShutdown = false;  // NVL_CAPS_STOPS_TASKS_AT_SHUTDOWN
  bool hotRemoval = false;            // NVL_CAPS_HOT_REMOVAL
  bool sectorSize = false;            // NVL_CAPS_SECTOR_SIZE: arrays report a sector size
  // NvlDriverCapabilitiesV2::capability_bits.
  bool diskCheck = false;       // NVL_CAPS2_DISK_CHECK: surface checks of disks
  bool taskKeyHex = false;      // NVL_CAPS2_TASK_KEY_HEX: task keys in hexadecimal
  bool dvMode = false;          // NVL_CAPS2_DV_MODE
  bool recovery = false;        // NVL_CAPS2_RECOVERY: recovery records
  bool reportCritical = false;  // NVL_CAPS2_REPORT_CRITICAL: critical arrays reported to the OS
  // NvlDriverCapabilitiesV2::flash_size is neither 0 nor all ones (a flash size to show).
  bool flashSizeShown = false;

  static DriverCapabilityBits FromRecord(const NvlDriverCapabilitiesV2& caps);
};

// Clears *caps, sets its size field (sizeof the head, as the driver expects) and asks the driver
// through the kept answers: 0 with *caps filled, else the driver's result.
int ReadDriverCapabilitiesV2(NvlDriverCapabilitiesV2* caps);
// The same for the head alone (NvlDriverCapabilities, size field sizeof it).
int ReadDriverCapabilities(NvlDriverCapabilities* caps);
// The named fields of the version 2 record now (all false when the driver does not answer it).
DriverCapabilityBits ReadDriverCapabilityBits();

}  // namespace zb
