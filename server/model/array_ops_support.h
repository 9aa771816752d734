// Helpers that the array operations of the RAID system root share (creation, transformation,
// maintenance, removal), and the creation record that they and the pages that create or re-create
// an array write to the member disks. Threads: as the operations (a page or command thread under
// the web GUI's dispatch lock).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "nvlio/nvlio.h"
#include "server/model/array_recovery.h"

namespace zb {

class RaidArray;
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

// What the request that made an array gives the array's creation record; the rest of the record
// comes from the new array.
struct CreationRequestFields {
  int type = 0;         // byte 20: the request's level code (a composite array writes its own)
  std::string name;     // byte 25: the request's name
  int memberCount = 0;  // byte 21: the request's member count (a composite array: its disks)
  int groupSize = 0;    // byte 18: the RAID 5 group size of a third-generation request, else 0
  int sectorCode = -1;  // byte 19: the request's sector-size code; -1: the new array's own
};

// The fields of a third-generation request, which carries its group size and sector code.
inline CreationRequestFields RequestFieldsV3(const NvlCreateArrayParamsV3& params) {
  return CreationRequestFields{params.type, RecordName(params), params.member_count, params.r5_group,
                               params.sector_shift};
}

// The creation record (recovery-record layout) of the new `array`: zeros but for the request's
// fields, the array's block size, cache policy and capacity, the current time, and the array's member
// disks in order with their serial texts (a composite array: the disks of each sub-array in turn, at
// most kRecoveryMaxMembers, its own level code and the disk count of its sub-arrays; any other: at
// most the request's member count of its members).
ArrayRecoveryRecord FillCreationRecord(RaidArray* array, const CreationRequestFields& request);

// Writes `record` to the configuration area of each disk of `disks`, in four 512-byte pieces with
// the control bytes `op` and 0 (op 1 after a creation or transformation, 2 after a re-creation from
// a recovery record); with `echo` the console gets "start : %x \n" with the offset before each
// piece. The results are not read.
void WriteRecordToDisks(const ArrayRecoveryRecord& record, const std::vector<uint32_t>& disks, uint8_t op, bool echo);

// Reads the 2,048-byte record kept in the configuration area of `disk` into `record`, in four
// 512-byte pieces (control bytes 1 and 1). False at the first piece the driver refuses (`record` is
// then partly read).
bool ReadRecordFromDisk(uint32_t disk, ArrayRecoveryRecord* record);

// Writes the creation record of the array `arrayId` (when the root knows it) to each disk of
// `members` with op 1 and the console lines. type/name: from the creation request; members: its
// member ids. For the earlier generations' creation and the transformation.
void WriteCreationRecord(RaidSystem* root, uint32_t arrayId, int type, const std::string& name,
                         const std::vector<uint32_t>& members);

}  // namespace arrayops

}  // namespace zb
