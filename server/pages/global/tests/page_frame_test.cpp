// The text rules of the shared page blocks and the global view.
#include "server/core/web/page_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/pages/global/global_view.h"

namespace zb {

namespace {

// Copies `text` into a 36-byte field the way the records carry it (NUL-padded, maybe unterminated).
struct Field {
  explicit Field(const std::string& text) {
    std::memset(bytes, 0, sizeof bytes);
    std::memcpy(bytes, text.data(), std::min(text.size(), sizeof bytes));
  }
  char bytes[36];
};

TEST(PageFrameText, AdapterText) {
  struct {
    int index;
    const char* product;
    const char* text;
  } cases[] = {
      {0, "ZephonBay 3762A", "Enclosure(1): ZB3762A"},
      {2, "ZephonBay 5805A extra", "Enclosure(3): ZB5805A"},
      {0, "Plain", "Plain"},
      {1, "Trailing ", "Enclosure(2): ZB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AdapterText(c.index, Field(c.product).bytes), c.text) << c.product;
  }
  // A product name that fills all 36 bytes without a terminator is read to its end only.
  EXPECT_EQ(AdapterText(0, Field(std::string(40, 'A')).bytes), std::string(36, 'A'));
}

TEST(PageFrameText, DriverText) {
  struct {
    int n;
    const char* model;
    const char* text;
  } cases[] = {
      {1, "ZephonRAID 416x Series", "Enclosure(1): ZR416x"},
      {1, "ZephonRAID ZephonSpace", "Enclosure(1): ZephonSpace"},
      {1, "Model 12", "Enclosure(1): 12"},
      {2, "Zephon 7", "Enclosure(2): Z7"},
      {1, "ZephonThunder T1", "Enclosure(1): ZTT1"},
      {1, "ZephonBay 5805A", "Enclosure(1): ZB5805A"},
      {1, "Tessaline X", "Enclosure(1): TLX"},
      {1, "ZephonCache C2", "Enclosure(1): ZCC2"},
      {3, "Single", "Enclosure(3): Single"},
      {1, "zephonbay 5805A", "Enclosure(1): 5805A"},  // the first word is compared exactly
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DriverText(c.n, Field(c.model).bytes), c.text) << c.model;
  }
}

TEST(PageFrameText, VersionText) {
  EXPECT_EQ(VersionText(0x0a0b0c0d), "va.b.c.d");
  EXPECT_EQ(VersionText(0x02010000), "v2.1.0.0");
  EXPECT_EQ(VersionText(0xffffffffu), "vff.ff.ff.ff");
}

TEST(GlobalViewText, CapacityText) {
  struct {
    uint64_t sectors;
    const char* text;
  } cases[] = {
      {2000000000ull, "1.02 TB"},
      {1000000000ull, "512 GB"},
      {0, "0 GB"},
      {19531250ull, "10 GB"},           // exactly 10,000,000,000 bytes
      {1953125000ull, "1000 GB"},       // exactly 1000 GB stays in GB
      {1953144532ull, "1.00 TB"},       // just above
      {19531ull, "0 GB"},               // below 10 MB
  };
  for (const auto& c : cases) EXPECT_EQ(CapacityText(c.sectors), c.text) << c.sectors;
}

TEST(GlobalViewText, UsedPercent) {
  std::string percent, rp;
  EXPECT_TRUE(UsedPercentText(600, 1000, &percent, &rp));
  EXPECT_EQ(percent, "60");
  EXPECT_EQ(rp, "60.0");
  EXPECT_TRUE(UsedPercentText(1, 3, &percent, &rp));
  EXPECT_EQ(percent, "33");
  EXPECT_EQ(rp, "33.3");
  rp = "unchanged";
  EXPECT_FALSE(UsedPercentText(0, 0, &percent, &rp));
  EXPECT_EQ(percent, "0");
  EXPECT_EQ(rp, "unchanged");
}

}  // namespace

}  // namespace zb
