// The walk over a recovery area image and the choice of room for a new record. The input is the
// start of a 64 KiB area (the rest is filled with its first byte, so that blank and erased tails
// both occur); records of a few fixed sizes are placed where room is found, and every byte of the
// image outside the chosen span must stay as it was. Each placement, a change of the placed record
// where it lies (a new body, or freed to a header over zeros), and the removal of the last record
// are also cut after every chunk as by a crash: a reader finds the records before, the records
// after, or (a change where a record lies, its tag away) the records in front of it, never a record
// that is not whole; settling the cut write gives the image before (a placement, a change) or after
// (a removal), and so does settling again a settle that was itself cut; a write whose last chunk
// landed is left whole. Settling looks only at the span's bytes: a byte of another writer changed
// in a shared chunk after the cut stays as it is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "server/model/array_recovery.h"
#include "server/model/recovery_area.h"
#include "server/model/recovery_span.h"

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

bool SameWalk(const std::vector<AreaRecord>& a, const std::vector<AreaRecord>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].position != b[i].position || a[i].length != b[i].length || a[i].whole != b[i].whole) return false;
  }
  return true;
}

// Writes `bytes` at `position` of `area` cut after each chunk of its plan, and checks every cut.
void CheckCuts(const std::vector<unsigned char>& area, size_t position, const std::vector<unsigned char>& bytes) {
  std::vector<unsigned char> target = area;
  std::copy(bytes.begin(), bytes.end(), target.begin() + static_cast<long>(position));
  const SpanPlan plan = PlanRecoverySpan(area, position, bytes);
  const std::vector<AreaRecord> before = WalkRecoveryArea(area.data(), area.size());
  const std::vector<AreaRecord> after = WalkRecoveryArea(target.data(), target.size());
  std::vector<unsigned char> cut = area;
  for (size_t k = 0; k <= plan.chunks.size(); ++k) {
    if (k > 0) {
      const ChunkChange& c = plan.chunks[k - 1];
      std::copy(c.after.begin(), c.after.end(), cut.begin() + static_cast<long>(c.index * kFlashChunk));
    }
    const std::vector<AreaRecord> walked = WalkRecoveryArea(cut.data(), cut.size());
    if (k == plan.chunks.size()) {
      if (cut != target) std::abort();
      continue;
    }
    std::vector<AreaRecord> inFront;
    for (const AreaRecord& r : before) {
      if (r.position < position) inFront.push_back(r);
    }
    if (!SameWalk(walked, before) && !SameWalk(walked, after) && !(plan.needsNote && SameWalk(walked, inFront))) std::abort();
    // A record that the cut image shows at the span's start is whole: every byte its claim covers is
    // either the old or the new one, consistently.
    for (const AreaRecord& r : walked) {
      if (r.position != position) continue;
      const bool old = std::equal(cut.begin() + static_cast<long>(r.position), cut.begin() + static_cast<long>(r.position + r.length),
                                  area.begin() + static_cast<long>(r.position));
      const bool fresh = std::equal(cut.begin() + static_cast<long>(r.position), cut.begin() + static_cast<long>(r.position + r.length),
                                    target.begin() + static_cast<long>(r.position));
      if (!old && !fresh) std::abort();
    }
    // Settling, cut after each of its own writes and settled again from there; then once more with a
    // byte of another writer changed in a chunk the span shares with it (kept as it is now).
    const std::vector<const ChunkChange*> order = SettleOrder(plan);
    auto settle = [&](std::vector<unsigned char>& image, size_t stop) {
      const ChunkChange& last = plan.chunks.back();
      const std::vector<unsigned char> lastNow(image.begin() + static_cast<long>(last.index * kFlashChunk),
                                               image.begin() + static_cast<long>(last.index * kFlashChunk + last.before.size()));
      if (SpanWriteFinished(plan, lastNow)) return stop;
      size_t written = 0;
      for (const ChunkChange* c : order) {
        if (written == stop) break;
        const std::vector<unsigned char> now(image.begin() + static_cast<long>(c->index * kFlashChunk),
                                             image.begin() + static_cast<long>(c->index * kFlashChunk + c->before.size()));
        std::vector<unsigned char> to;
        if (SettledChunk(plan, *c, now, &to)) {
          std::copy(to.begin(), to.end(), image.begin() + static_cast<long>(c->index * kFlashChunk));
          ++written;
        }
      }
      return written;
    };
    const std::vector<unsigned char>& expected = SpanWriteFinished(plan, std::vector<unsigned char>(
        cut.begin() + static_cast<long>(plan.chunks.back().index * kFlashChunk),
        cut.begin() + static_cast<long>(plan.chunks.back().index * kFlashChunk + plan.chunks.back().before.size())))
        ? cut : (plan.undoWhenCut ? area : target);
    for (size_t stop = 0; stop <= order.size(); ++stop) {
      std::vector<unsigned char> settled = cut;
      settle(settled, stop);
      const std::vector<AreaRecord> between = WalkRecoveryArea(settled.data(), settled.size());
      if (!SameWalk(between, before) && !SameWalk(between, after) && !(plan.needsNote && SameWalk(between, inFront)))
        std::abort();
      settle(settled, order.size() + 1);
      if (settled != expected) std::abort();
    }
    for (const ChunkChange& c : plan.chunks) {
      const size_t from = c.index * kFlashChunk, to = from + c.before.size();
      size_t foreign = to;
      if (from < plan.spanFrom) foreign = from;
      else if (plan.spanTo < to) foreign = to - 1;
      if (foreign == to) continue;
      std::vector<unsigned char> settled = cut, want = expected;
      settled[foreign] ^= 0x5A;
      want[foreign] = settled[foreign];
      settle(settled, order.size() + 1);
      if (settled != want) std::abort();
    }
  }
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
    // The same placement written chunk by chunk, with a body that differs from the blank it covers,
    // and its removal again.
    std::vector<unsigned char> record(length);
    for (size_t i = 8; i < length; ++i) record[i] = static_cast<unsigned char>(0x5A ^ i);
    std::memcpy(record.data(), &tag, 4);
    std::memcpy(record.data() + 4, &claim, 4);
    CheckCuts(old, at, record);
    std::vector<unsigned char> placed = old;
    std::copy(record.begin(), record.end(), placed.begin() + static_cast<long>(at));
    // Changed where it lies: another body under the same header, and freed to a header over zeros.
    std::vector<unsigned char> changed = record, freed(length, 0);
    for (size_t i = 8; i < length; ++i) changed[i] = static_cast<unsigned char>(0xA5 ^ (i * 3));
    std::memcpy(freed.data(), record.data(), std::min<size_t>(8, length));
    CheckCuts(placed, at, changed);
    CheckCuts(placed, at, freed);
    CheckCuts(placed, at, std::vector<unsigned char>(length, 0));
  }
  return 0;
}
