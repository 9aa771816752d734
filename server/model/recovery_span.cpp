/*
 * Turns a change of one byte range into an ordered list of whole-chunk writes, and works out from
 * that same list how to settle a write that stopped part way. PlanRecoverySpan fixes the direction
 * once, in undoWhenCut; SettleOrder and SettledChunk both read it, so the order and the target
 * bytes agree. No state is kept between calls: the plan carries everything.
 */
#include "server/model/recovery_span.h"

#include <algorithm>
#include <cstring>

#include "server/model/array_recovery.h"

namespace zb {

namespace {

// True when 8 bytes at `at` hold a record header: the tag and a length that is neither 0 nor
// 0xFFFFFFFF.
bool HeaderAt(const unsigned char* bytes, size_t size, size_t at) {
  // Both values are unsigned, so at > size is tested first; otherwise size - at could wrap to a
  // huge number.
  if (at > size || size - at < 8) return false;
  uint32_t tag = 0, length = 0;
  std::memcpy(&tag, bytes + at, 4);
  std::memcpy(&length, bytes + at + 4, 4);
  return tag == kRecoveryTag && length != 0 && length != 0xFFFFFFFFu;
}

}  // namespace

SpanPlan PlanRecoverySpan(const std::vector<unsigned char>& image, size_t position,
                          const std::vector<unsigned char>& bytes) {
  SpanPlan plan;
  // Written as a subtraction so that a large position cannot overflow the sum; a span that does
  // not fit gets a plan without chunks.
  if (position > image.size() || bytes.size() > image.size() - position) return plan;
  plan.spanFrom = position;
  plan.spanTo = position + bytes.size();
  // The header is looked for in the first 8 bytes of the new contents, so it always lies in the
  // span's lowest chunk or starts there.
  const bool endsWithHeader = HeaderAt(bytes.data(), bytes.size(), 0);
  plan.undoWhenCut = endsWithHeader;
  // For position 1000 and 100 bytes this visits chunks 0 and 1: chunk 0 takes the first 24 bytes,
  // chunk 1 the other 76.
  for (size_t index = position / kFlashChunk; index * kFlashChunk < position + bytes.size(); ++index) {
    const size_t from = index * kFlashChunk, to = std::min(from + kFlashChunk, image.size());
    ChunkChange change;
    change.index = static_cast<uint32_t>(index);
    change.before.assign(image.begin() + static_cast<long>(from), image.begin() + static_cast<long>(to));
    change.after = change.before;
    for (size_t at = std::max(from, position); at < std::min(to, position + bytes.size()); ++at)
      change.after[at - from] = bytes[at - position];
    if (change.after != change.before) plan.chunks.push_back(std::move(change));
  }
  if (!endsWithHeader) return plan;
  std::reverse(plan.chunks.begin(), plan.chunks.end());
  // Unchanged chunks are already dropped here, so a long span with a single differing chunk also
  // goes without the extra tag step.
  if (plan.chunks.size() < 2 || !HeaderAt(image.data(), image.size(), position)) return plan;
  // A header stands at the span's start: its tag goes first and comes back last.
  const uint32_t headerIndex = static_cast<uint32_t>(position / kFlashChunk);
  const size_t from = headerIndex * kFlashChunk;
  ChunkChange untag;
  untag.index = headerIndex;
  untag.before.assign(image.begin() + static_cast<long>(from),
                      image.begin() + static_cast<long>(std::min(from + kFlashChunk, image.size())));
  untag.after = untag.before;
  untag.after[position - from] = 0;
  ChunkChange retag;
  retag.index = headerIndex;
  retag.before = untag.after;
  retag.after = untag.before;
  // After the reversal the header's chunk, having the lowest index, can only be last. If chunks 5,
  // 6 and 7 change and the header is in 5, the order becomes 5 untagged, 7, 6, 5 new. If 5 itself
  // does not change, it is still written twice and ends with its old bytes.
  if (plan.chunks.back().index == headerIndex) {
    retag.after = plan.chunks.back().after;
    plan.chunks.pop_back();
  }
  plan.chunks.insert(plan.chunks.begin(), std::move(untag));
  plan.chunks.push_back(std::move(retag));
  plan.needsNote = true;
  return plan;
}

// The pointers stay valid only while plan.chunks is neither changed nor destroyed.
std::vector<const ChunkChange*> SettleOrder(const SpanPlan& plan) {
  std::vector<const ChunkChange*> order;
  for (const ChunkChange& e : plan.chunks) order.push_back(&e);
  if (plan.undoWhenCut) std::reverse(order.begin(), order.end());
  return order;
}

namespace {

// The chunk's bytes [from, to) that lie in the plan's span (chunk-relative).
void SpanInChunk(const SpanPlan& plan, const ChunkChange& change, size_t* from, size_t* to) {
  // Clamping both ends to the chunk gives chunk-relative bounds: for span [1000, 1100), chunk 0
  // yields [1000, 1024) and chunk 1 yields [0, 76).
  const size_t start = static_cast<size_t>(change.index) * kFlashChunk, end = start + change.before.size();
  *from = std::clamp(plan.spanFrom, start, end) - start;
  *to = std::clamp(plan.spanTo, start, end) - start;
}

bool SameIn(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b, size_t from, size_t to) {
  return a.size() >= to && b.size() >= to && std::equal(a.begin() + static_cast<long>(from), a.begin() + static_cast<long>(to),
                                                          b.begin() + static_cast<long>(from));
}

}  // namespace

bool SpanWriteFinished(const SpanPlan& plan, const std::vector<unsigned char>& lastChunkNow) {
  if (plan.chunks.empty()) return true;
  size_t from = 0, to = 0;
  SpanInChunk(plan, plan.chunks.back(), &from, &to);
  return SameIn(lastChunkNow, plan.chunks.back().after, from, to);
}

bool SettledChunk(const SpanPlan& plan, const ChunkChange& change, const std::vector<unsigned char>& now,
                  std::vector<unsigned char>* settled) {
  size_t from = 0, to = 0;
  SpanInChunk(plan, change, &from, &to);
  const std::vector<unsigned char>& cut = plan.undoWhenCut ? change.after : change.before;
  const std::vector<unsigned char>& target = plan.undoWhenCut ? change.before : change.after;
  // When the tag is still away during an undo, the plan's last entry returns false here, as the
  // chunk already holds that entry's old bytes; the first entry, settled last, then brings the tag
  // back.
  if (now.size() != change.before.size() || !SameIn(now, cut, from, to) || SameIn(now, target, from, to)) return false;
  *settled = now;
  std::copy(target.begin() + static_cast<long>(from), target.begin() + static_cast<long>(to),
            settled->begin() + static_cast<long>(from));
  return true;
}

}  // namespace zb
