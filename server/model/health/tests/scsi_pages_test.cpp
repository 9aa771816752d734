// Decoders of hand-built SCSI pages: supported pages, error counters, cache statistics, power-on
// time, informational exceptions, sense data, mode data and defect headers, each bounded by the
// bytes returned; the text tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "server/model/health/scsi_pages.h"

namespace zb {

namespace {

// A log page of the given code with parameters (code, value bytes).
std::vector<uint8_t> Page(uint8_t code, const std::vector<std::pair<uint16_t, std::vector<uint8_t>>>& params) {
  // The length in bytes 2 and 3 stays 0 here and is filled in once the parameters are known.
  std::vector<uint8_t> p{code, 0, 0, 0};
  for (const auto& [c, v] : params) {
    p.push_back(static_cast<uint8_t>(c >> 8));
    p.push_back(static_cast<uint8_t>(c));
    p.push_back(0x02);
    // One length byte, so a value may hold at most 255 bytes.
    p.push_back(static_cast<uint8_t>(v.size()));
    p.insert(p.end(), v.begin(), v.end());
  }
  // The page length leaves out the 4 header bytes: one parameter with a 2-byte value gives 4 + 2 =
  // 6.
  const size_t n = p.size() - 4;
  p[2] = static_cast<uint8_t>(n >> 8);
  p[3] = static_cast<uint8_t>(n);
  return p;
}

TEST(ScsiPagesTest, SupportedPagesMask) {
  struct Case {
    std::vector<uint8_t> page;
    size_t returned;
    uint32_t mask;
  };
  // Each known code sets its own bit: 0x03 and 0x2F give 0x01 + 0x10 = 0x11. In the third case the
  // header claims 200 codes but 7 bytes came back, so 3 codes count. In the fourth the length is
  // 1, so 0x0E lies outside the list although it was returned.
  const Case cases[] = {
      {{0, 0, 0, 2, 0x03, 0x2F}, 6, 0x11},                      // read errors and IE only
      {{0, 0, 0, 4, 0x0D, 0x37, 0x3E, 0x99}, 8, 0x1802},         // unknown codes ignored
      {{0, 0, 0, 200, 0x02, 0x05, 0x06}, 7, 0xE0},               // claimed length beyond the bytes
      {{0, 0, 0, 1, 0x10, 0x0E}, 6, 0x4},                        // byte 3 limits the list
      {{0, 0}, 2, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeSupportedLogPages(c.page.data(), c.returned), c.mask);
}

TEST(ScsiPagesTest, ErrorCounterValuesAndBounds) {
  // Parameter 0: 4 bytes; 1: 10 bytes (the last 8 count); 9: ignored; 6: cut off by the bytes read.
  std::vector<uint8_t> page = Page(0x03, {{0, {0, 0, 1, 2}},
                                          {1, {0xAA, 0xBB, 0, 0, 0, 0, 0, 0, 0x12, 0x34}},
                                          {9, {1}},
                                          {6, {0, 0, 0, 7}}});
  // One slot for each of the codes 0 to 6; a parameter such as 9 has no slot and must not be
  // stored.
  bool present[7];
  uint64_t values[7];
  DecodeErrorCounterPage(page.data(), page.size(), present, values);
  EXPECT_TRUE(present[0]);
  EXPECT_EQ(values[0], 0x102u);
  EXPECT_TRUE(present[1]);
  EXPECT_EQ(values[1], 0x1234u);
  EXPECT_TRUE(present[6]);
  EXPECT_FALSE(present[2]);
  // Two bytes fewer cut the 4-byte value of parameter 6 in half. The flag was true after the first
  // call, so the decoder has to clear old results as well as skip the partial value.
  DecodeErrorCounterPage(page.data(), page.size() - 2, present, values);  // last parameter not whole
  EXPECT_FALSE(present[6]);
  // A parameter whose length byte runs past the page ends the walk.
  std::vector<uint8_t> bad = Page(0x03, {{0, {1, 2}}});
  // Byte 7 is the length byte of the first parameter, after the 4-byte page header, two code bytes
  // and the control byte. It now claims 200 bytes where 2 follow.
  bad[7] = 200;
  DecodeErrorCounterPage(bad.data(), bad.size(), present, values);
  EXPECT_FALSE(present[0]);
}

TEST(ScsiPagesTest, CacheAndPowerOnPages) {
  ScsiLogEntry e[8];
  std::vector<uint8_t> cache = Page(0x37, {{0, {0, 5}}, {4, {0, 9}}});
  ASSERT_EQ(DecodeCacheStatisticsPage(cache.data(), cache.size(), e, 8), 2);
  // A key is the page code in the high byte and the parameter code in the low byte: page 0x37,
  // parameter 4 is 0x3704.
  EXPECT_EQ(e[0].key, 0x3700u);
  EXPECT_EQ(e[1].key, 0x3704u);
  EXPECT_EQ(e[1].value, 9u);
  // With parameter 5 alone the result is -1, not a count of 0; the same holds below for a page
  // code other than 0x37.
  std::vector<uint8_t> bad = Page(0x37, {{5, {1}}});
  EXPECT_EQ(DecodeCacheStatisticsPage(bad.data(), bad.size(), e, 8), -1);
  std::vector<uint8_t> wrong = Page(0x36, {{0, {1}}});
  EXPECT_EQ(DecodeCacheStatisticsPage(wrong.data(), wrong.size(), e, 8), -1);

  // Parameter 3 is dropped without failing the page, so three parameters give two entries.
  std::vector<uint8_t> power = Page(0x3E, {{0, {0, 0, 0x10, 0}}, {3, {1}}, {8, {0, 0, 0, 60}}});
  ASSERT_EQ(DecodePowerOnTimePage(power.data(), power.size(), e, 8), 2);
  EXPECT_EQ(e[0].key, 0x3E00u);
  EXPECT_EQ(e[0].value, 0x1000u);
  EXPECT_EQ(e[1].key, 0x3E08u);
  EXPECT_EQ(e[1].value, 60u);
  // Parameter 0 without parameter 8 fails the whole page.
  std::vector<uint8_t> one = Page(0x3E, {{0, {0, 1}}});
  EXPECT_EQ(DecodePowerOnTimePage(one.data(), one.size(), e, 8), -1);
  // Parameters 0 and 8 are both present here, yet seven parameters are refused: having the two
  // wanted ones is not enough.
  std::vector<uint8_t> many = Page(0x3E, {{0, {1}}, {8, {1}}, {1, {1}}, {2, {1}}, {3, {1}}, {4, {1}}, {5, {1}}});
  EXPECT_EQ(DecodePowerOnTimePage(many.data(), many.size(), e, 8), -1);
}

TEST(ScsiPagesTest, InformationalExceptionsAndSense) {
  // Non-zero start values show that the decoder writes both outputs itself.
  uint8_t asc = 9, ascq = 9;
  std::vector<uint8_t> ie = Page(0x2F, {{0, {0x5D, 0x10, 40}}});
  DecodeIeLogPage(ie.data(), ie.size(), &asc, &ascq);
  EXPECT_EQ(asc, 0x5D);
  EXPECT_EQ(ascq, 0x10);
  // A single value byte holds a code without its qualifier; half a pair is reported as 0, and the
  // 0x5D of the call before must not survive.
  std::vector<uint8_t> short_ie = Page(0x2F, {{0, {0x5D}}});
  DecodeIeLogPage(short_ie.data(), short_ie.size(), &asc, &ascq);
  EXPECT_EQ(asc, 0);
  DecodeIeLogPage(ie.data(), 9, &asc, &ascq);  // byte 9 was not returned
  EXPECT_EQ(asc, 0);

  // Byte 7 counts the bytes after the first 8, so 10 covers all 18; the code is in byte 12 and its
  // qualifier in byte 13.
  uint8_t sense[18] = {0xF0, 0, 1, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x0B, 0x01, 0, 0, 0, 0};
  asc = ascq = 0;
  EXPECT_TRUE(DecodeFixedSense(sense, sizeof sense, &asc, &ascq));
  EXPECT_EQ(asc, 0x0B);
  EXPECT_EQ(ascq, 0x01);
  // 8 + 5 = 13 bytes end at byte 12, which leaves the qualifier in byte 13 outside the sense data
  // although the buffer holds it.
  sense[7] = 5;
  EXPECT_FALSE(DecodeFixedSense(sense, sizeof sense, &asc, &ascq));
  // The full length is put back so that the format alone causes the next refusal.
  sense[7] = 10;
  sense[0] = 0x72;  // descriptor format
  EXPECT_FALSE(DecodeFixedSense(sense, sizeof sense, &asc, &ascq));
  EXPECT_FALSE(DecodeFixedSense(sense, 13, &asc, &ascq));

  EXPECT_TRUE(IsInformationalExceptionAsc(0x5D));
  EXPECT_TRUE(IsInformationalExceptionAsc(0x0B));
  EXPECT_FALSE(IsInformationalExceptionAsc(0x29));  // power on or reset is no exception
}

TEST(ScsiPagesTest, TemperatureModeDataAndDefects) {
  uint8_t current = 1, reference = 1;
  // Two parameters of 6 bytes follow the header; the temperature is the last byte of each, at
  // offsets 9 and 15.
  const uint8_t temp[16] = {0x0D, 0, 0, 12, 0, 0, 3, 2, 0, 41, 0, 1, 3, 2, 0, 65};
  DecodeTemperaturePage(temp, sizeof temp, &current, &reference);
  EXPECT_EQ(current, 41);
  EXPECT_EQ(reference, 65);
  // Ten bytes end right after the first parameter, so the reference falls back to 0 instead of
  // keeping 65.
  DecodeTemperaturePage(temp, 10, &current, &reference);
  EXPECT_EQ(reference, 0);

  // In the 6-byte form byte 0 is the data length without itself (15 means 16 bytes) and byte 3 the
  // length of the block descriptors, so the page starts at 4 + 0.
  const uint8_t six[16] = {15, 0, 0, 0, 0x1C, 0x0A, 0x10};
  EXPECT_EQ(LocateModePage(six, sizeof six, 6), 4);
  // An 8-byte block descriptor moves the page to 4 + 8 = 12.
  const uint8_t sixBlock[24] = {23, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0x1C, 0x0A, 0x08};
  EXPECT_EQ(LocateModePage(sixBlock, sizeof sixBlock, 6), 12);
  // The 10-byte form has an 8-byte header and a two-byte length that leaves out its own 2 bytes:
  // 18 means 20.
  const uint8_t ten[20] = {0, 18, 0, 0, 0, 0, 0, 0, 0x1C, 0x0A, 0x10};
  EXPECT_EQ(LocateModePage(ten, sizeof ten, 10), 8);
  // The descriptors would end at 4 + 200 = 204, far past the 8 bytes given.
  const uint8_t beyond[8] = {7, 0, 0, 200};
  EXPECT_EQ(LocateModePage(beyond, sizeof beyond, 6), -1);
  const uint8_t shortMode[8] = {3, 0, 0, 0, 0x1C};  // mode data length 4: flag byte outside it
  EXPECT_EQ(LocateModePage(shortMode, sizeof shortMode, 6), -1);
  EXPECT_EQ(LocateModePage(nullptr, 0, 6), -1);

  // In byte 1, 0x08 marks the grown list as valid and the low three bits give the format, here 4.
  // The list length 0xF8 is 248 bytes, and 248 / 8 bytes per entry = 31.
  const uint8_t defects[4] = {0, 0x0C, 0x00, 0xF8};
  EXPECT_EQ(DecodeGrownDefectCount(defects, 4, 4), 31);
  // A valid but empty list is a count of 0, distinct from the -1 for a list that can't be counted.
  const uint8_t none[4] = {0, 0x0C, 0, 0};
  EXPECT_EQ(DecodeGrownDefectCount(none, 4, 4), 0);
  const uint8_t invalid[4] = {0, 0x04, 0, 8};  // grown list not valid
  EXPECT_EQ(DecodeGrownDefectCount(invalid, 4, 4), -1);
  // The valid bit is set, but the format is 2, so the 8-byte entry size can't be applied.
  const uint8_t otherFormat[4] = {0, 0x0A, 0, 8};
  EXPECT_EQ(DecodeGrownDefectCount(otherFormat, 4, 4), -1);
}

TEST(ScsiPagesTest, TextTables) {
  EXPECT_STREQ(GetIeSenseText(0x5D, 0x00), "FAILURE PREDICTION THRESHOLD EXCEEDED");
  EXPECT_STREQ(GetIeSenseText(0x0B, 0x01), "WARNING - SPECIFIED TEMPERATURE EXCEEDED");
  EXPECT_STREQ(GetIeSenseText(0x5D, 0xFF), "FAILURE PREDICTION THRESHOLD EXCEEDED (FALSE)");
  // A pair without a text gives null, so callers must test before printing.
  EXPECT_EQ(GetIeSenseText(0x5D, 0x0D), nullptr);
  // The trailing blank belongs to the text and is compared too.
  EXPECT_STREQ(GetScsiLogParameterName(0x3E08), "Remaining minutes until next internal test ");
  EXPECT_STREQ(GetScsiLogParameterName(0x0200), "Write errors corrected without substantial delay");
  EXPECT_EQ(GetScsiLogParameterName(0x0207), nullptr);
}

}  // namespace

}  // namespace zb
