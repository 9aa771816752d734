// The display name of an array in driver-event messages: "Member %d of <parent name>" for a member
// of a RAID 0 composite, else the array's own name. Any thread; reads devices through the device
// library wrappers.
#pragma once

#include <cstdint>

namespace zb {

// Writes the display name into out (a zeroed buffer of at least 64 bytes); writes nothing when the
// device is no array, cannot be read, or is a member its parent does not list.
void MemberPrefixName(uint32_t deviceId, char* out);

}  // namespace zb
