// Gauge and bar drawing into bitmap templates, checked by reading the written file back; malformed
// templates draw and write nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "server/pages/enclosure/bmp_image.h"
#include "tests/support/temp_folder.h"

namespace zb {

namespace {

// Writes the lowest byte first, as Load reads it. The vector must already reach to at + 3, since
// nothing is appended.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A white bitmap of the given size and depth with a 40-byte information header.
std::vector<uint8_t> Blank(int width, int height, int bits = 24) {
  // Has to pad rows just as Load does, or the size and row checks there would not fit the picture.
  const size_t row = (static_cast<size_t>(width) * bits + 31) / 32 * 4;
  // The 54 bytes are the 14-byte file header and the 40-byte information header. Filling with 0xFF
  // makes the pixels white and marks the padding, so a stray write to it can be seen.
  std::vector<uint8_t> b(54 + row * height, 0xFF);
  b[0] = 'B';
  b[1] = 'M';
  // Must be the true length, because Load refuses a file whose stated size differs.
  Put32(b, 2, static_cast<uint32_t>(b.size()));
  Put32(b, 6, 0);
  Put32(b, 10, 54);
  Put32(b, 14, 40);
  Put32(b, 18, static_cast<uint32_t>(width));
  Put32(b, 22, static_cast<uint32_t>(height));
  b[26] = 1;
  b[27] = 0;
  b[28] = static_cast<uint8_t>(bits);
  b[29] = 0;
  Put32(b, 30, 0);
  return b;
}

// Works in a temporary folder, where Path turns a bare file name into a full path. Write stores a
// template, and Read loads a result through BmpImage itself.
class BmpImageTest : public zb::test::TempFolderTest {
 protected:
  std::string Path(const char* name) const { return folder.Path() + "/" + name; }
  void Write(const char* name, const std::vector<uint8_t>& b) const {
    // A fatal failure in this helper only leaves the helper; the calling test is marked as failed
    // but goes on.
    ASSERT_TRUE(zb::platform::WriteFileAtomic(Path(name), std::string(b.begin(), b.end())));
  }
  static bool Exists(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f != nullptr) std::fclose(f);
    return f != nullptr;
  }
  // Reads the output back; fails the test when it is not a picture.
  BmpImage Read(const char* name) const {
    BmpImage image;
    EXPECT_GT(image.Load(Path(name)), 0) << name;
    return image;
  }
};

TEST_F(BmpImageTest, GaugeNeedleEndsWhereTheValuePoints) {
  Write("fan.bmp", Blank(121, 121));
  // The points are needle tips. Half scale points straight up to (60, 95), full scale ends at (84,
  // 36), and larger values are held there. A value of 1 is still next to the starting point (36,
  // 36).
  struct Case {
    uint32_t value;
    int x, y;
  } cases[] = {{4000, 60, 95}, {8000, 84, 36}, {1, 36, 36}, {20000, 84, 36}, {0xFFFFFFFFu, 84, 36}};
  for (const Case& c : cases) {
    ASSERT_EQ(DrawGaugeImage(c.value, 8000, Path("fan.bmp"), Path("out.bmp")), 0);
    BmpImage out = Read("out.bmp");
    EXPECT_EQ(out.GetPixel(c.x, c.y), 0xFF0000u) << c.value;
    EXPECT_EQ(out.GetPixel(60, 60), 0xFF0000u) << c.value;
    // A pixel away from the needle has to keep the white of the template.
    EXPECT_EQ(out.GetPixel(5, 110), 0xFFFFFFu) << c.value;
  }
  // The output of the loop is removed first; otherwise it would look as if the value 0 had written
  // a file.
  std::remove(Path("out.bmp").c_str());
  EXPECT_EQ(DrawGaugeImage(0, 8000, Path("fan.bmp"), Path("out.bmp")), 0);
  EXPECT_FALSE(Exists(Path("out.bmp")));
}

TEST_F(BmpImageTest, BarFillsItsLengthOnPaddedRows) {
  Write("temp.bmp", Blank(240, 40));
  // Half of 185 is 92.5, cut to 92 columns: 42 to 133 are red and 134 stays white.
  ASSERT_EQ(DrawBarImage(50, 100, Path("temp.bmp"), Path("bar.bmp")), 0);
  BmpImage bar = Read("bar.bmp");
  for (int y = 17; y <= 24; ++y) {
    EXPECT_EQ(bar.GetPixel(42, y), 0xFF0000u) << y;
    EXPECT_EQ(bar.GetPixel(133, y), 0xFF0000u) << y;
    EXPECT_EQ(bar.GetPixel(134, y), 0xFFFFFFu) << y;
    EXPECT_EQ(bar.GetPixel(41, y), 0xFFFFFFu) << y;
  }
  EXPECT_EQ(bar.GetPixel(42, 16), 0xFFFFFFu);
  EXPECT_EQ(bar.GetPixel(42, 25), 0xFFFFFFu);

  // 121 pixels of 24 bits: rows of 363 bytes padded to 364; the last pixel of row 1 starts at
  // 54 + 364 + 360 and the padding byte after it is untouched.
  Write("narrow.bmp", Blank(121, 30));
  BmpImage narrow;
  ASSERT_GT(narrow.Load(Path("narrow.bmp")), 0);
  narrow.SetPixel(0x123456, 120, 1);
  narrow.SetPixel(0xABCDEF, 500, -3);  // clamped to (120, 0)
  ASSERT_GT(narrow.Save(Path("narrow_out.bmp")), 0);
  std::string bytes;
  ASSERT_TRUE(zb::platform::ReadFile(Path("narrow_out.bmp"), bytes));
  ASSERT_EQ(bytes.size(), 54u + 364u * 30u);
  // The colour 0x123456 is stored as 56, 34, 12, so its lowest byte is at 360, its highest at 362,
  // and 363 is padding.
  EXPECT_EQ(static_cast<uint8_t>(bytes[54 + 364 + 360]), 0x56);
  EXPECT_EQ(static_cast<uint8_t>(bytes[54 + 364 + 362]), 0x12);
  EXPECT_EQ(static_cast<uint8_t>(bytes[54 + 364 + 363]), 0xFF);
  EXPECT_EQ(static_cast<uint8_t>(bytes[54 + 360]), 0xEF);
}

TEST_F(BmpImageTest, MalformedTemplatesDrawNothingAndKeepTheOldImage) {
  struct Case {
    const char* what;
    // Changes one thing in a good picture, so a refusal can only come from that. A width of 4000,
    // for instance, needs rows of 12000 bytes, 1452000 in all, where the file holds 44044.
    std::function<void(std::vector<uint8_t>&)> spoil;
  } cases[] = {
      {"not BM", [](std::vector<uint8_t>& b) { b[0] = 'X'; }},
      {"size above the file", [](std::vector<uint8_t>& b) { Put32(b, 2, static_cast<uint32_t>(b.size() + 100)); }},
      {"pixel offset beyond the file", [](std::vector<uint8_t>& b) { Put32(b, 10, 0x7FFFFFF0u); }},
      {"pixel offset inside the header", [](std::vector<uint8_t>& b) { Put32(b, 10, 20); }},
      {"header size too small", [](std::vector<uint8_t>& b) { Put32(b, 14, 12); }},
      {"width zero", [](std::vector<uint8_t>& b) { Put32(b, 18, 0); }},
      {"width beyond the rows", [](std::vector<uint8_t>& b) { Put32(b, 18, 4000); }},
      {"negative height", [](std::vector<uint8_t>& b) { Put32(b, 22, static_cast<uint32_t>(-121)); }},
      {"height beyond the file", [](std::vector<uint8_t>& b) { Put32(b, 22, 1000); }},
      {"32 bits", [](std::vector<uint8_t>& b) { b[28] = 32; }},
      {"compressed", [](std::vector<uint8_t>& b) { Put32(b, 30, 1); }},
      {"cut short", [](std::vector<uint8_t>& b) { b.resize(30); }},
  };
  // Plain text is enough, since this file is only compared and never loaded.
  ASSERT_TRUE(zb::platform::WriteFileAtomic(Path("old.bmp"), "previous image"));
  for (const Case& c : cases) {
    std::vector<uint8_t> b = Blank(121, 121);
    c.spoil(b);
    Write("bad.bmp", b);
    BmpImage image;
    EXPECT_EQ(image.Load(Path("bad.bmp")), 0) << c.what;
    // Drawing without a picture must do nothing; SetPixel returns before it works out a position.
    image.FillBar(0, 0, 500, 0xFF0000);
    EXPECT_EQ(image.Save(Path("none.bmp")), 0) << c.what;
    // Both functions return 0 in any case, so the proof is that old.bmp keeps its content.
    DrawGaugeImage(4000, 8000, Path("bad.bmp"), Path("old.bmp"));
    DrawBarImage(50, 100, Path("bad.bmp"), Path("old.bmp"));
    std::string old;
    ASSERT_TRUE(zb::platform::ReadFile(Path("old.bmp"), old));
    EXPECT_EQ(old, "previous image") << c.what;
  }
  EXPECT_FALSE(Exists(Path("none.bmp")));
  BmpImage missing;
  EXPECT_EQ(missing.Load(Path("missing.bmp")), 0);
}

}  // namespace

}  // namespace zb
