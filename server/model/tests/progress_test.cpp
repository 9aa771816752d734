// Progress rings and their remaining-time estimate, and the sample caches that carry them across
// model rebuilds.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "server/model/progress_samples.h"

namespace zb {

namespace {

// Table rows write the tick first, while ProgressRing::Add takes the progress first, so the order
// of these two fields decides how each brace pair in the tests reads.
struct Sample {
  uint32_t tick;
  uint32_t progress;
};

ProgressRing RingOf(const std::vector<Sample>& samples) {
  ProgressRing ring;
  for (const Sample& s : samples) ring.Add(s.progress, s.tick);
  return ring;
}

TEST(ProgressRing, RemainingTimeTable) {
  struct Case {
    const char* what;
    std::vector<Sample> samples;
    // The progress value that counts as finished. The same two samples give 80 s against 10000 and
    // 180 s against 20000, since the rate is 1000 units per 10 s and 8000 or 18000 units remain.
    uint32_t full;
    // -1 means no estimate: fewer than two usable samples, as after a tick or progress that went
    // backwards.
    int seconds;
  } cases[] = {
      {"empty", {}, 10000, -1},
      {"one sample", {{5000, 1000}}, 10000, -1},
      {"two samples 10 s apart", {{5000, 1000}, {15000, 2000}}, 10000, 80},
      {"disk check scale", {{5000, 1000}, {15000, 2000}}, 20000, 180},
      {"only the last two count", {{1000, 0}, {5000, 1000}, {15000, 2000}}, 10000, 80},
      {"unchanged progress adds nothing", {{5000, 1000}, {15000, 2000}, {25000, 2000}}, 10000, 80},
      {"tick counter wrapped", {{4000000000u, 1000}, {1000, 2000}}, 10000, -1},
      {"task restarted lower", {{5000, 6000}, {15000, 1000}}, 10000, -1},
      {"after a restart the new run estimates", {{5000, 6000}, {15000, 1000}, {25000, 2000}}, 10000, 80},
      {"progress past full", {{5000, 9000}, {15000, 10500}}, 10000, 0},
      {"huge interval does not overflow", {{1, 0}, {4294967295u, 1}}, 20000, INT_MAX},
      {"more than 20 samples wrap the ring", {{1000, 1}, {2000, 2},  {3000, 3},  {4000, 4},  {5000, 5},
                                                {6000, 6}, {7000, 7},  {8000, 8},  {9000, 9},  {10000, 10},
                                                {11000, 11}, {12000, 12}, {13000, 13}, {14000, 14}, {15000, 15},
                                                {16000, 16}, {17000, 17}, {18000, 18}, {19000, 19}, {20000, 20},
                                                {21000, 21}, {31000, 1021}},
       10000, 89},
  };
  for (const Case& c : cases) {
    ProgressRing ring = RingOf(c.samples);
    // Fractions are dropped: in the 22-sample row the last step is 1000 units in 10 s, 8979 units
    // remain, and 89.79 s is expected as 89.
    EXPECT_EQ(ring.RemainingSeconds(c.full), c.seconds) << c.what;
  }
}

TEST(ProgressRing, WrapRestartsWithOneSample) {
  // The second tick is lower than the first, so the ring drops the old sample and the new one
  // lands in slot 0.
  ProgressRing ring = RingOf({{4000000000u, 1000}, {0, 2000}});
  EXPECT_EQ(ring.index, 0);
  EXPECT_EQ(ring.tick[0], 1u);  // a tick of 0 is kept as 1
  EXPECT_EQ(ring.progress[0], 2000u);
  // A tick of 0 marks an unused slot, which is why a real tick of 0 has to be stored as something
  // else.
  for (int i = 1; i < ProgressRing::kSlots; ++i) EXPECT_EQ(ring.tick[i], 0u);
  ring.Reset();
  EXPECT_TRUE(ring.Empty());
}

TEST(SampleCaches, SurviveObjectsAndAreSeparate) {
  // The caches outlive any one ring or model object, so both are emptied first to keep records
  // from elsewhere out of the checks.
  ClearArraySampleCache();
  ClearDiskSampleCache();
  ProgressRing ring = RingOf({{5000, 1000}, {15000, 2000}});
  StoreSampleRecord(SampleCache::Arrays, 0x10001, ring);
  ProgressRing loaded;
  EXPECT_TRUE(LoadSampleRecord(SampleCache::Arrays, 0x10001, loaded));
  EXPECT_EQ(loaded.RemainingSeconds(10000), 80);
  // The key is the one just stored under Arrays. `loaded` still holds two samples here, so the
  // next check proves that a failed load empties its output.
  EXPECT_FALSE(LoadSampleRecord(SampleCache::Disks, 0x10001, loaded));
  EXPECT_TRUE(loaded.Empty());

  // Storing an empty ring removes the record.
  StoreSampleRecord(SampleCache::Arrays, 0x10001, ProgressRing{});
  EXPECT_FALSE(LoadSampleRecord(SampleCache::Arrays, 0x10001, loaded));

  StoreSampleRecord(SampleCache::Disks, 0x101, ring);
  StoreSampleRecord(SampleCache::Disks, 0x102, ring);
  RemoveDiskSampleRecord(0x101);
  EXPECT_FALSE(LoadSampleRecord(SampleCache::Disks, 0x101, loaded));
  EXPECT_TRUE(LoadSampleRecord(SampleCache::Disks, 0x102, loaded));
  // Record 0x102 is still stored at this point, so the final check depends on this call.
  ClearDiskSampleCache();
  EXPECT_TRUE(SampleCacheEmpty(SampleCache::Disks));
}

}  // namespace

}  // namespace zb
