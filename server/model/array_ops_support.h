// Helpers that the array operations of the RAID system root share (creation, transformation,
// maintenance, removal). Internal to the model. Threads: as the operations (a page or command
// thread under the web GUI's dispatch lock).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "nvlio/nvlio.h"

class RaidSystem;

namespace arrayops {

// Most members a record may name: the width of its member list.
inline constexpr int kMaxRecordMembers = 64;
// Width of the name field of the creation records.
inline constexpr size_t kRecordNameWidth = 16;

// The record's member ids; an empty list when its count is above the list's width (such a record
// is refused before anything reads past the list).
template <class Params>
std::vector<uint32_t> RecordMembers(const Params& params) {
  std::vector<uint32_t> ids;
  if (params.member_count > kMaxRecordMembers) return ids;
  for (int i = 0; i < params.member_count; ++i) ids.push_back(params.members[i]);
  return ids;
}

// The record's name: the field's text up to its first NUL or its end.
template <class Params>
std::string RecordName(const Params& params) {
  return std::string(params.name, strnlen(params.name, kRecordNameWidth));
}

// The controller byte of an event about a device: its controller index + 1, 0 when unknown.
uint8_t ControllerByte(uint32_t deviceId);

// The level code a failed creation is named by, adjusting the record as the failure texts do: a
// RAID 1 of more than two members is a RAID 1/0; for a RAID 0 the block-size byte is shifted right
// by 4 and the request was a RAID 5/0 when that byte was 48 or more (or, given, the RAID 5 group
// size is above 2).
template <class Params>
int FailedLevel(Params& params, int groupSize) {
  const int type = params.type;
  if (type == 2 && params.member_count > 2) return 8;
  if (type == 1) {
    const uint8_t byte = params.block_code;
    params.block_code = static_cast<uint8_t>(byte >> 4);
    if (byte >= 48 || groupSize > 2) return 10;
  }
  return type;
}

// Writes the array's creation record (recovery-record layout) to the configuration area of each
// member disk of the creation record, in four 512-byte pieces; results are not read.
// type/memberCount/name: from the creation record; members: its member ids.
void WriteCreationRecord(RaidSystem* root, uint32_t arrayId, int type, const std::string& name,
                         const std::vector<uint32_t>& members);

}  // namespace arrayops
