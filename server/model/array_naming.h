// Names of arrays: the level prefixes of default names, the level names of result texts, and the
// recognition of a default name. Pure functions; any thread.
#pragma once

#include <string>

namespace zb {

// The default-name prefix of a level code ("RAID_5_" for 3, "JBOD___" for 7, ...); null for a
// level without one.
const char* DefaultArrayNamePrefix(int level);

// True when `name` is a default name of the level: its prefix, any further '_' characters, then
// only decimal digits whose value is not 0, or exactly "0". The value goes to *number (when not
// null). False for a level without a prefix.
bool GetDefaultArrayNamePrefix(int level, const std::string& name, int* number);

// "RAID 0", "RAID 1", "RAID 5", "RAID 6", "RAID 3", "JBOD", "RAID 1/0", "RAID 0/1", "RAID 5/0" for
// the level codes 1-5, 7-10; "" for any other code.
const char* CreateLevelName(int level);

}  // namespace zb
