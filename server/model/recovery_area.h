// The walk over a controller's recovery area image and the test where a new record may go. Pure
// functions over bytes (no driver call, no shared state): any thread may call them.
//
// The area holds records back to back from its start, each with the tag and a length field at
// offsets 0 and 4; each occupies its own length field's bytes and the next one starts right after
// it. A missing tag, a length of 0 or 0xFFFFFFFF, or a header that does not fit ends the list. A
// record whose length claims more bytes than the area still holds, or fewer than its own 8-byte
// header, is walked (readers show its first bytes) but is not whole: it ends the list, and the span
// it claims runs to the end of the area.
//
// A new record is written only where no one else's bytes are: right after the last whole record,
// while the area holds fewer than kFlashRecordSlots records, and only over bytes that are all 0x00
// or all 0xFF that no tagged header before them claims. Bytes of another writer after the last record
// (garbage, a record hidden by an earlier record's lying length, a truncated record) therefore leave
// no room: nothing is written over them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zb {

// One record of an area image: where it starts and how many of the bytes its length field claims
// the area holds (the claim itself when the record is whole).
struct AreaRecord {
  size_t position = 0;
  size_t length = 0;
  bool whole = true;  // false: the length field claims more bytes than follow
};

// Every record of the image in order (no limit on their number).
std::vector<AreaRecord> WalkRecoveryArea(const unsigned char* area, size_t size);

// The byte just after the walk's last record (0 without records).
size_t RecoveryAreaEnd(const std::vector<AreaRecord>& records);

// True when bytes [position, position + length) lie inside the image and are all 0x00 or all 0xFF.
bool IsBlankSpan(const unsigned char* area, size_t size, size_t position, size_t length);

// Where a new record of `length` bytes may go: after the last record when every record is whole,
// fewer than kFlashRecordSlots are stored, the span there is blank and no header the walk skipped
// claims a byte of it. false when there is no room.
bool FindRecordRoom(const unsigned char* area, size_t size, const std::vector<AreaRecord>& records, size_t length,
                    size_t* position);

}  // namespace zb
