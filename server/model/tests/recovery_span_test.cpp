// Settling a write of a record that stops between two chunks, when another program changed bytes
// of the chunks it shares with the record meanwhile (pure functions over images, no flash).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/model/array_recovery.h"
#include "server/model/recovery_area.h"
#include "server/model/recovery_span.h"

namespace zb {

namespace {

using Image = std::vector<unsigned char>;

Image Record(size_t length, unsigned char fill) {
  Image bytes(length, fill);
  const uint32_t tag = kRecoveryTag, claim = static_cast<uint32_t>(length);
  std::memcpy(bytes.data(), &tag, 4);
  std::memcpy(bytes.data() + 4, &claim, 4);
  return bytes;
}

void Put(Image& image, size_t at, const Image& bytes) { std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<long>(at)); }

// Settles `plan` over `image` as the start does: nothing when its last chunk holds its new bytes.
void Settle(const SpanPlan& plan, Image& image) {
  auto chunkOf = [&image](const ChunkChange& c) {
    return Image(image.begin() + static_cast<long>(c.index * kFlashChunk),
                 image.begin() + static_cast<long>(c.index * kFlashChunk + c.before.size()));
  };
  if (SpanWriteFinished(plan, chunkOf(plan.chunks.back()))) return;
  for (const ChunkChange* c : SettleOrder(plan)) {
    Image to;
    if (SettledChunk(plan, *c, chunkOf(*c), &to)) Put(image, c->index * kFlashChunk, to);
  }
}

size_t Walked(const Image& image) { return WalkRecoveryArea(image.data(), image.size()).size(); }

}  // namespace

// A record at 996 (its header shares chunk 0 with a foreign record of 996 bytes) before a foreign
// record, changed where it lies (a new body, or freed to a free place) and cut after every chunk;
// then the foreign program changes a byte of its own in each chunk the record shares with it. The
// settle gives the old record back with its tag, keeps the foreign bytes as they are now, and
// every record is walked again. A write whose last chunk landed stays whole.
TEST(RecoverySpanTest, ACutWriteIsSettledByTheRecordsOwnBytesOnly) {
  Image area(kFlashConfigAreaSize, 0xFF);
  Put(area, 0, Record(996, 0x11));
  Put(area, 996, Record(2048, 0x22));
  Put(area, 3044, Record(1500, 0x33));
  const struct {
    const char* what;
    Image bytes;
  } changes[] = {{"a new body", Record(2048, 0x44)}, {"a free place", Record(2048, 0x00)}};
  for (const auto& change : changes) {
    const SpanPlan plan = PlanRecoverySpan(area, 996, change.bytes);
    ASSERT_TRUE(plan.needsNote) << change.what;
    Image target = area;
    Put(target, 996, change.bytes);
    for (size_t cut = 0; cut <= plan.chunks.size(); ++cut) {
      SCOPED_TRACE(std::string(change.what) + ", cut after " + std::to_string(cut) + " chunks");
      Image image = area;
      for (size_t k = 0; k < cut; ++k) Put(image, plan.chunks[k].index * kFlashChunk, plan.chunks[k].after);
      // The foreign program's bytes in chunk 0 (before the record) and chunk 2 (after it).
      image[100] ^= 0x5A;
      image[3100] ^= 0x5A;
      Image want = cut == plan.chunks.size() ? target : area;
      want[100] = image[100];
      want[3100] = image[3100];
      Settle(plan, image);
      EXPECT_EQ(image, want);
      EXPECT_EQ(Walked(image), 3u);
    }
  }
}

}  // namespace zb
