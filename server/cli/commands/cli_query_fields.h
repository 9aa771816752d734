// The texts of one disk or array as "query" prints them, the listing rule of the controllers this
// server serves, and the controller of a device.
#pragma once

#include <cstdint>
#include <string>

#include "nvlio/nvlio.h"

struct DriverRecord;

namespace zb {

struct DiskFieldTexts {
  std::string capacity;      // decimal GB, "%.2f"
  std::string totalFree;     // "%.2f", or "0"
  std::string largestFree;   // "%.2f", or "0"
  std::string membership;    // "RAID" or "SINGLE" (the array detail may make it "CRITICAL")
  std::string state;         // "DISABLED", "LEGACY", "SPARE", "UNINITIALIZED", "BOOT" or "NORMAL"
  std::string readAhead, writeCache, tcq, ncq;  // "--", "enabled" or "disabled"
  std::string serial;        // 20 characters, byte pairs swapped back
  std::string firmware;      // 8 characters, byte pairs swapped back
  std::string model;         // trimmed, at most 64 characters
};

struct ArrayFieldTexts {
  std::string name, type, status, blockSize, sectorSize, capacity, progress, cachePolicy;
};

void FormatDiskFields(const NvlDeviceInfoV4& info, DiskFieldTexts* out);
void FormatArrayFields(const NvlDeviceInfoV4& info, ArrayFieldTexts* out);

// A disk's controller index; for an array the first result of 0 or more over its member slots in
// order; -1 when the record cannot be read or nothing gives one.
int GetCliDeviceController(uint32_t id);

// This server's row of DriverTable (flags not 0, SCSI port the server's), or null.
const struct DriverRecord* ServedDriverRow();

// The listing rule: true when the server's driver row exists and the driver is not "nvliop" (only
// the row's controller is listed); then *index is that controller's index.
bool ListsOneController(int* index);

}  // namespace zb
