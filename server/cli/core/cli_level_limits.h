// CliLevelLimits: what the driver allows per RAID level, read before every command.
//
// Process-wide; only the cli.cgi handler uses it, under the web GUI's dispatch lock. The cache
// policy masks only grow while one driver is served; serving another driver starts them (and the
// member counts) afresh, so one driver's limits never leak into another's.
#pragma once

#include <cstdint>
#include <string>

#include "nvlio/nvlio.h"

namespace zb {

// The eight levels the limits are kept for.
enum CliLevel : int {
  kCliRaid0 = 0,
  kCliRaid1,
  kCliRaid3,
  kCliRaid5,
  kCliRaid6,
  kCliJbod,
  kCliRaid10,
  kCliRaid50,
  kCliLevelCount
};

// Cache policies of a new array; bit n of a level's mask allows policy n.
enum CliCachePolicy : int { kCliCacheNone = 0, kCliCacheWriteThrough = 1, kCliCacheWriteBack = 2 };

struct CliLevelLimitsRecord {
  NvlDriverCapabilities capabilities;   // copy of the driver's capabilities (cleared when unreadable)
  bool extendedRead = false;            // the version 2 capabilities answered
  int32_t maxMembers[kCliLevelCount];   // 0: the driver does not offer the level
  int32_t cacheMask[kCliLevelCount];    // bits of CliCachePolicy values
  std::string driverKey;                // the driver the limits belong to ("name:port")
};

extern CliLevelLimitsRecord CliLevelLimits;

// The level of a RAID type code of the capability list (1 RAID0, 2 RAID1, 3 RAID5, 4 RAID6, 5 RAID3,
// 7 JBOD, 0x12 RAID10, 0x13 RAID50), or -1 for any other code.
int CliLevelOfTypeCode(int code);

// Reads the capabilities into CliLevelLimits (see the header comment): 0, or -1 when neither
// capability record could be read (the copy then stays cleared, the per-level values keep theirs).
int ReadCliLevelLimits();

// Clears every per-level value and the copy (what a new driver starts from).
void ResetCliLevelLimits();

}  // namespace zb
