#include "server/pages/arrays/dv_margin.h"

#include "server/views/device_ids.h"

namespace zb {

bool GetDvMarginParams(int raidType, int memberCount, int margin, int* first, int* second) {
  if (memberCount > 8) memberCount = 8;
  // The tables live with the device tree, which reads an array's margin back from them.
  return DvMarginEntry(raidType, memberCount * 5 + margin / 5 - 21, first, second);
}

bool LookupDvMarginOnGrid(int type, int members, int margin, int* first, int* second) {
  if (members < 4 || margin < 5 || margin > 25 || margin % 5 != 0) return false;
  return GetDvMarginParams(type, members, margin, first, second);
}

}  // namespace zb
