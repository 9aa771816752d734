#include "server/model/recovery_area.h"

#include <algorithm>
#include <cstring>

#include "server/model/array_recovery.h"

namespace zb {

std::vector<AreaRecord> WalkRecoveryArea(const unsigned char* area, size_t size) {
  std::vector<AreaRecord> records;
  size_t position = 0;
  while (area != nullptr && position + 8 <= size) {
    uint32_t tag = 0, length = 0;
    std::memcpy(&tag, area + position, 4);
    std::memcpy(&length, area + position + 4, 4);
    if (tag != kRecoveryTag || length == 0 || length == 0xFFFFFFFFu) break;
    const size_t left = size - position;
    // A length below the header's own 8 bytes is a lie like one past the area's end: the record
    // claims everything after it.
    const bool whole = length >= 8 && length <= left;
    records.push_back({position, whole ? length : left, whole});
    position += whole ? length : left;
  }
  return records;
}

size_t RecoveryAreaEnd(const std::vector<AreaRecord>& records) {
  return records.empty() ? 0 : records.back().position + records.back().length;
}

bool IsBlankSpan(const unsigned char* area, size_t size, size_t position, size_t length) {
  if (area == nullptr || position > size || length > size - position) return false;
  if (length == 0) return true;
  const unsigned char first = area[position];
  if (first != 0x00 && first != 0xFF) return false;
  return std::all_of(area + position, area + position + length, [first](unsigned char b) { return b == first; });
}

namespace {

// True when a header with the tag that the walk did not reach (a record hidden by an earlier
// record's lying length) claims a byte of [from, from + length).
bool HiddenRecordClaims(const unsigned char* area, size_t size, const std::vector<AreaRecord>& records, size_t from,
                        size_t length) {
  size_t next = 0;  // index of the next walked record, whose start is no hidden header
  for (size_t p = 0; p + 8 <= size && p < from + length; ++p) {
    while (next < records.size() && records[next].position < p) ++next;
    if (next < records.size() && records[next].position == p) continue;
    uint32_t tag = 0, claim = 0;
    std::memcpy(&tag, area + p, 4);
    if (tag != kRecoveryTag) continue;
    std::memcpy(&claim, area + p + 4, 4);
    if (claim == 0 || claim == 0xFFFFFFFFu) continue;
    if (p + claim > from) return true;  // it starts before the end of the span and reaches into it
  }
  return false;
}

}  // namespace

bool FindRecordRoom(const unsigned char* area, size_t size, const std::vector<AreaRecord>& records, size_t length,
                    size_t* position) {
  if (records.size() >= static_cast<size_t>(kFlashRecordSlots)) return false;
  if (!records.empty() && !records.back().whole) return false;
  const size_t end = RecoveryAreaEnd(records);
  if (!IsBlankSpan(area, size, end, length)) return false;
  if (HiddenRecordClaims(area, size, records, end, length)) return false;
  *position = end;
  return true;
}

}  // namespace zb
