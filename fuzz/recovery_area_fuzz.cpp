// The walk over a recovery area image and the choice of room for a new record. The input is the
// start of a 64 KiB area (the rest is filled with its first byte, so that blank and erased tails
// both occur); records of a few fixed sizes are placed where room is found, and every byte of the
// image outside the chosen span must stay as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "server/model/array_recovery.h"
#include "server/model/recovery_area.h"

using namespace zb;

namespace {

void CheckWalk(const std::vector<unsigned char>& area, const std::vector<AreaRecord>& records) {
  size_t next = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const AreaRecord& r = records[i];
    if (r.position != next || r.length == 0 || r.position + r.length > area.size()) std::abort();
    if (!r.whole && i + 1 != records.size()) std::abort();  // a truncated record is the last
    next = r.position + r.length;
  }
  if (RecoveryAreaEnd(records) != next) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<unsigned char> area(kFlashConfigAreaSize, data[0]);
  std::memcpy(area.data(), data + 1, std::min<size_t>(size - 1, area.size()));
  for (size_t length : {size_t{kRecoveryRecordSize}, size_t{8}, size_t{4096}}) {
    const std::vector<AreaRecord> before = WalkRecoveryArea(area.data(), area.size());
    CheckWalk(area, before);
    size_t at = 0;
    if (!FindRecordRoom(area.data(), area.size(), before, length, &at)) continue;
    if (at != RecoveryAreaEnd(before) || !IsBlankSpan(area.data(), area.size(), at, length)) std::abort();
    if (before.size() >= static_cast<size_t>(kFlashRecordSlots)) std::abort();
    // Place a record there: every earlier record is walked as before and the new one after them.
    const std::vector<unsigned char> old = area;
    const uint32_t tag = kRecoveryTag, claim = static_cast<uint32_t>(length);
    std::memset(area.data() + at, 0, length);
    std::memcpy(area.data() + at, &tag, 4);
    std::memcpy(area.data() + at + 4, &claim, 4);
    for (size_t i = 0; i < area.size(); ++i) {
      if ((i < at || i >= at + length) && area[i] != old[i]) std::abort();
    }
    const std::vector<AreaRecord> after = WalkRecoveryArea(area.data(), area.size());
    CheckWalk(area, after);
    if (after.size() <= before.size()) std::abort();
    for (size_t i = 0; i < before.size(); ++i) {
      if (after[i].position != before[i].position || after[i].length != before[i].length) std::abort();
    }
    if (after[before.size()].position != at || after[before.size()].length != length) std::abort();
  }
  return 0;
}
