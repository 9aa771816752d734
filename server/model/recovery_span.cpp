#include "server/model/recovery_span.h"

#include <algorithm>
#include <cstring>

#include "server/model/array_recovery.h"

namespace zb {

SpanPlan PlanRecoverySpan(const std::vector<unsigned char>& image, size_t position,
                          const std::vector<unsigned char>& bytes) {
  SpanPlan plan;
  if (position > image.size() || bytes.size() > image.size() - position) return plan;
  uint32_t tag = 0, length = 0;
  if (bytes.size() >= 8) {
    std::memcpy(&tag, bytes.data(), 4);
    std::memcpy(&length, bytes.data() + 4, 4);
  }
  const bool endsWithHeader = tag == kRecoveryTag && length != 0 && length != 0xFFFFFFFFu;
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
  if (endsWithHeader) std::reverse(plan.chunks.begin(), plan.chunks.end());
  return plan;
}

const std::vector<unsigned char>* SettledChunk(const ChunkChange& change, bool undoWhenCut,
                                               const std::vector<unsigned char>& now) {
  if (undoWhenCut && now == change.after && now != change.before) return &change.before;
  if (!undoWhenCut && now == change.before && now != change.after) return &change.after;
  return nullptr;
}

}  // namespace zb
