#include "server/model/recovery_span.h"

#include <algorithm>
#include <cstring>

#include "server/model/array_recovery.h"

namespace zb {

namespace {

// True when 8 bytes at `at` hold a record header: the tag and a length that is neither 0 nor
// 0xFFFFFFFF.
bool HeaderAt(const unsigned char* bytes, size_t size, size_t at) {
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
  if (position > image.size() || bytes.size() > image.size() - position) return plan;
  const bool endsWithHeader = HeaderAt(bytes.data(), bytes.size(), 0);
  plan.undoWhenCut = endsWithHeader;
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
  if (plan.chunks.back().index == headerIndex) {
    retag.after = plan.chunks.back().after;
    plan.chunks.pop_back();
  }
  plan.chunks.insert(plan.chunks.begin(), std::move(untag));
  plan.chunks.push_back(std::move(retag));
  plan.needsNote = true;
  return plan;
}

std::vector<const ChunkChange*> SettleOrder(const SpanPlan& plan) {
  std::vector<const ChunkChange*> order;
  for (const ChunkChange& e : plan.chunks) order.push_back(&e);
  if (plan.undoWhenCut) std::reverse(order.begin(), order.end());
  return order;
}

const std::vector<unsigned char>* SettledChunk(const ChunkChange& change, bool undoWhenCut,
                                               const std::vector<unsigned char>& now) {
  if (undoWhenCut && now == change.after && now != change.before) return &change.before;
  if (!undoWhenCut && now == change.before && now != change.after) return &change.after;
  return nullptr;
}

}  // namespace zb
