/*
 * The code rebuilds the per-level limits from the driver's capability record. ReadCliLevelLimits
 * first compares the driver key and resets the shared record if it changed, then tries the
 * extended read, falls back to the plain one, and files the known types under the level
 * CliLevelOfTypeCode gives.
 */
#include "server/cli/core/cli_level_limits.h"

#include <cstring>

#include "server/core/runtime/server_state.h"
#include "server/model/device_api.h"
#include "server/model/driver_capabilities.h"

namespace zb {

CliLevelLimitsRecord CliLevelLimits;

int CliLevelOfTypeCode(int code) {
  switch (code) {
    case 1: return kCliRaid0;
    case 2: return kCliRaid1;
    case 3: return kCliRaid5;
    case 4: return kCliRaid6;
    case 5: return kCliRaid3;
    case 7: return kCliJbod;
    case 0x12: return kCliRaid10;
    case 0x13: return kCliRaid50;
    default: return -1;
  }
}

void ResetCliLevelLimits() {
  std::memset(&CliLevelLimits.capabilities, 0, sizeof CliLevelLimits.capabilities);
  CliLevelLimits.extendedRead = false;
  for (int i = 0; i < kCliLevelCount; ++i) {
    CliLevelLimits.maxMembers[i] = 0;
    CliLevelLimits.cacheMask[i] = 0;
  }
}

int ReadCliLevelLimits() {
  int port = 0;
  std::string driver = GetServerDriver(&port);
  driver += ":" + std::to_string(port);
  if (driver != CliLevelLimits.driverKey) {
    ResetCliLevelLimits();
    CliLevelLimits.driverKey = driver;
  }
  NvlDriverCapabilitiesV2 extended;
  NvlDriverCapabilities& copy = CliLevelLimits.capabilities;
  std::memset(&copy, 0, sizeof copy);
  if (ReadDriverCapabilitiesV2(&extended) == 0) {
    CliLevelLimits.extendedRead = true;
    std::memcpy(&copy, &extended.head, sizeof copy);
  } else {
    CliLevelLimits.extendedRead = false;
    if (ReadDriverCapabilities(&copy) != 0) {
      std::memset(&copy, 0, sizeof copy);
      return -1;
    }
  }
  // The list ends at its first zero code or after 16 entries; a code without a level is skipped
  // before -1 could serve as an index.
  for (int i = 0; i < 16 && copy.raid_types[i] != 0; ++i) {
    const int level = CliLevelOfTypeCode(copy.raid_types[i]);
    if (level < 0) continue;
    CliLevelLimits.maxMembers[level] = copy.max_members[i];
    if (CliLevelLimits.extendedRead) {
      // Zero options count as 1, the bit of kCliCacheNone. ORing 2 onto a stored 1 gives 3, so
      // earlier policies stay.
      const int bits = extended.type_options[i] != 0 ? extended.type_options[i] : 1;
      CliLevelLimits.cacheMask[level] |= bits;
    }
  }
  return 0;
}

}  // namespace zb
