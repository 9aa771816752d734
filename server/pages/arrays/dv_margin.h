// The DV-mode margin tables: the two parameters a driver runs an array in DV mode with, by RAID
// type code, member count and the margin the user picked (5 to 25 in steps of 5).
// Constant data and a pure lookup: any thread, no state.
#pragma once

namespace zb {

// Fills *first and *second with the parameters of (raidType 1 RAID 0, 3 RAID 5, 4 RAID 6; member
// count, above 8 counted as 8; margin) and returns true. The entry is member count x 5 + margin / 5
// - 21 (signed, truncated); false and nothing filled for another type or an entry outside 0 to 24.
bool GetDvMarginParams(int raidType, int memberCount, int margin, int* first, int* second);

// True and the two DV-mode parameters when (type, members, margin) lies on the tables' grid: a
// RAID 0, 5 or 6 of at least 4 members (more than 8 count as 8) and a margin of 5, 10, 15, 20 or 25.
// Creating an array in DV mode and changing its margin both check this grid.
bool LookupDvMarginOnGrid(int type, int members, int margin, int* first, int* second);

}  // namespace zb
