// Device identifiers of the pages and two small lookups of the device tree.
//
// Pages name devices by the texts below; forms send them back and the cgi handlers read the number
// after the last '_' (ParseIdSuffix). Pure functions: any thread, no state, nothing fails.
#pragma once

#include <cstdint>
#include <string>

namespace zb {

// "disk_%x" of a disk's device id (lower-case hexadecimal) into out (replaced).
void MakeDiskId(uint32_t id, std::string& out);
// "arr_%x" of an array's device id.
void MakeArrayId(uint32_t id, std::string& out);
// "con_%d" of a controller index.
void MakeControllerId(int index, std::string& out);
// "bus_%d" of a channel index on its controller.
void MakeBusId(int index, std::string& out);

// The controller family of an interface code (byte 0 of the controller information): 4 when any of
// bits 0 to 5 is set, else 2.
int GetControllerFamily(uint8_t interfaceCode);

// The DV-mode margin tables (one for RAID 0, type 1; RAID 5, type 3; RAID 6, type 4): entry i of
// a table holds the two DV-mode parameters of 4 + i / 5 members and margin 5 x (i mod 5 + 1).
// True and both values filled for a type with a table and i from 0 to 24; false, nothing filled,
// otherwise. The one table the device tree, the margin change and the create request read.
bool DvMarginEntry(int raidType, int index, int* first, int* second);

// The DV-mode margin of an array: 5, 10, 15, 20 or 25, or -1 when the RAID type (1, 3 or 4) has no
// table, fewer than 4 members are given or the key pair is not found. Member counts above 8 count
// as 8; the search starts at the row of the member count and runs to the end of the type's table.
int LookupDvMargin(int dvKeyA, int dvKeyB, int memberCount, int raidType);

}  // namespace zb
