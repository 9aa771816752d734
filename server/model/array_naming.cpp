/*
 * Maps array level codes to default-name prefixes and display names, and parses a default name
 * back into its number. The parser takes its prefix from the same switch that callers can query,
 * so a level without a prefix recognizes no name. Nothing here keeps state.
 */
#include "server/model/array_naming.h"

#include <climits>
#include <cstring>

namespace zb {

const char* DefaultArrayNamePrefix(int level) {
  switch (level) {
    case 1: return "RAID_0_";
    case 2: return "RAID_1_";
    case 3: return "RAID_5_";
    case 4: return "RAID_6_";
    case 5: return "RAID_3_";
    case 7: return "JBOD___";
    case 8: return "RAID10_";
    case 9: return "RAID01_";
    case 10: return "RAID50_";
    default: return nullptr;
  }
}

bool GetDefaultArrayNamePrefix(int level, const std::string& name, int* number) {
  const char* prefix = DefaultArrayNamePrefix(level);
  if (prefix == nullptr) return false;
  const size_t length = std::strlen(prefix);
  // A name shorter than the prefix compares unequal here, so the substr below never starts past
  // the end.
  if (name.compare(0, length, prefix) != 0) return false;
  size_t i = length;
  while (i < name.size() && name[i] == '_') ++i;
  const std::string rest = name.substr(i);
  if (rest.empty()) return false;
  long long value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    // Tested after each digit, so the long long cannot overflow however long the name is.
    if (value > INT_MAX) return false;  // no default number is that large
  }
  // Refuses "00" but takes "0"; zeros before a nonzero value pass, so "RAID_5_007" gives 7.
  if (value == 0 && rest != "0") return false;
  if (number != nullptr) *number = static_cast<int>(value);
  return true;
}

const char* CreateLevelName(int level) {
  switch (level) {
    case 1: return "RAID 0";
    case 2: return "RAID 1";
    case 3: return "RAID 5";
    case 4: return "RAID 6";
    case 5: return "RAID 3";
    case 7: return "JBOD";
    case 8: return "RAID 1/0";
    case 9: return "RAID 0/1";
    case 10: return "RAID 5/0";
    default: return "";
  }
}

}  // namespace zb
