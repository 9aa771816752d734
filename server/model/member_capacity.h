// The per-member capacity of an array in 64 bits: the figure the add-disk filters compare a disk's
// capacity and free extent against.
//
// Pure function of the array object and its members' records; same threads as the model walk.
#pragma once

#include <cstdint>

namespace zb {

class RaidArray;

// Sectors per member, from the array's capacity and its extended level:
//   disabled (state bit 0x1): UINT64_MAX, so that no disk passes a capacity test;
//   RAID 0 and RAID 1/0: capacity / member count; RAID 1: capacity; RAID 0/1: capacity / 2;
//   RAID 5 and RAID 3: capacity / (member count - 1), and when critical capacity / n or
//   capacity / (n - 1) (n the length of the member list; n - 1 when a member object is disabled);
//   RAID 6: capacity / (member count - 2); RAID 5/0: capacity / ((members of member 0 - 1) x count).
// 0 for JBOD, other levels, a null array and a divisor of 0 or less (a record with too small a
// member count).
uint64_t ComputeMemberCapacity(const RaidArray* array);

}  // namespace zb
