// What the disk element shows of a disk's surface check, and whether the driver offers the check.
//
// The check table lives with the disk check; it registers a reader here at start-up. Until then
// every disk reads as having no check. Set the reader once, before other threads use it; reading is
// thread-safe.
#pragma once

#include <cstdint>

namespace zb {

// A copy of one disk's check slot, as far as the device tree shows it.
struct CheckDiskView {
  int state = 0;             // 1 running, 6 queued, others ended
  int progressPercent = 0;   // 0 to 100
  uint32_t badSectors = 0;   // found so far
};

// True with a copy of the disk's check slot, false when the disk has no check.
using CheckDiskStatusReader = bool (*)(uint32_t deviceId, CheckDiskView* out);
void SetCheckDiskStatusReader(CheckDiskStatusReader reader);
// False (no check) while no reader is registered.
bool ReadCheckDiskStatus(uint32_t deviceId, CheckDiskView* out);

// Whether the driver reports surface checks of disks (the disk-check bit of its version 2
// capabilities); false when the capabilities cannot be read. Asks the driver (its kept answer) on
// every call: a caller that asks for many disks asks once.
bool DriverSupportsDiskCheck();

}  // namespace zb
