/*
 * Edits bitmap files as raw bytes in memory and uses that to draw a needle or a bar into a
 * template picture. Load takes over the whole file once its headers hold; lines, dots and bars all
 * end in SetPixel, which finds the bytes through Offset; Save writes everything back with the
 * headers unchanged. An empty data_ means there is no picture, and it is tested before the size
 * fields are used. A caller therefore loads first, sets the pen before drawing a line, and saves
 * last.
 */
#include "server/pages/enclosure/bmp_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/atomic_file.h"

namespace zb {

namespace {

constexpr size_t kFileHeader = 14;
constexpr size_t kInfoHeaderMin = 40;
constexpr int kMaxSide = 16384;
// The limit also keeps the byte counts that Load and Save return within an int.
constexpr uint32_t kMaxFile = 64u << 20;

// Bytes are joined lowest first, whatever the host's byte order. The top byte is widened to
// unsigned before the shift, since 0x80 or more moved up by 24 would not fit a signed int.
uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

int BmpImage::Load(const std::string& path) {
  // Dropping the old picture first means that a failed Load leaves none behind.
  data_.clear();
  std::string file;
  if (!zb::platform::ReadFile(path, file)) return 0;
  // At least 54 bytes must be present, which covers all the header fields read below.
  if (file.size() < kFileHeader + kInfoHeaderMin || file[0] != 'B' || file[1] != 'M') return 0;
  const auto* p = reinterpret_cast<const uint8_t*>(file.data());
  const uint32_t size = U32(p + 2);
  if (size != file.size() || size > kMaxFile) return 0;
  const uint32_t infoSize = U32(p + 14);
  const uint32_t offset = U32(p + 10);
  const int32_t width = static_cast<int32_t>(U32(p + 18));
  const int32_t height = static_cast<int32_t>(U32(p + 22));
  const uint16_t bits = U16(p + 28);
  const uint32_t compression = U32(p + 30);
  if (infoSize < kInfoHeaderMin || kFileHeader + infoSize > size || offset < kFileHeader + infoSize) return 0;
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return 0;
  if ((bits != 8 && bits != 16 && bits != 24) || compression != 0) return 0;
  // Rows are padded to a multiple of four bytes: 121 pixels of 24 bits are 2904 bits, which gives
  // 91 words or 364 bytes.
  const size_t rowSize = (static_cast<size_t>(width) * bits + 31) / 32 * 4;
  // The offset is compared first because size - offset is unsigned and would wrap round to a huge
  // number.
  if (offset > size || rowSize * static_cast<size_t>(height) > size - offset) return 0;
  data_.assign(file.begin(), file.end());
  pixelOffset_ = offset;
  width_ = width;
  height_ = height;
  bits_ = bits;
  rowSize_ = rowSize;
  return static_cast<int>(size - kFileHeader);
}

int BmpImage::Save(const std::string& path) const {
  if (data_.empty()) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data_.data()), data_.size());
  return zb::platform::WriteFileAtomic(path, bytes, 0644) ? static_cast<int>(data_.size()) : 0;
}

// Needs a loaded picture: with a width of 0 the upper bound given to std::clamp would lie below
// the lower one.
size_t BmpImage::Offset(int x, int y) const {
  x = std::clamp(x, 0, width_ - 1);
  y = std::clamp(y, 0, height_ - 1);
  return pixelOffset_ + static_cast<size_t>(y) * rowSize_ + static_cast<size_t>(x) * (bits_ / 8);
}

void BmpImage::SetPixel(uint32_t colour, int x, int y) {
  if (data_.empty()) return;
  uint8_t* at = data_.data() + Offset(x, y);
  for (int i = 0; i < bits_ / 8; ++i) at[i] = static_cast<uint8_t>(colour >> (8 * i));
}

uint32_t BmpImage::GetPixel(int x, int y) const {
  if (data_.empty()) return 0;
  const uint8_t* at = data_.data() + Offset(x, y);
  uint32_t colour = 0;
  for (int i = 0; i < bits_ / 8; ++i) colour |= static_cast<uint32_t>(at[i]) << (8 * i);
  return colour;
}

void BmpImage::Plot(uint32_t colour, int x, int y) {
  switch (pen_) {
    // An even width has no middle pixel, so this dot reaches one pixel to the left and one row
    // down from (x, y).
    case 2:
      SetPixel(colour, x - 1, y);
      SetPixel(colour, x - 1, y - 1);
      SetPixel(colour, x, y - 1);
      SetPixel(colour, x, y);
      break;
    case 4:
      SetPixel(colour, x - 2, y + 1);
      SetPixel(colour, x - 2, y);
      SetPixel(colour, x - 2, y - 1);
      SetPixel(colour, x - 2, y - 2);
      SetPixel(colour, x - 1, y - 2);
      [[fallthrough]];
    case 3:
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) SetPixel(colour, x + dx, y + dy);
      }
      break;
    default:
      SetPixel(colour, x, y);
  }
}

void BmpImage::FillBar(int x, int y, int length, uint32_t colour) {
  for (int row = y; row < y + 8; ++row) {
    for (int col = x; col < x + length; ++col) SetPixel(colour, col, row);
  }
}

void BmpImage::DrawLine(int x1, int y1, int x2, int y2, uint32_t colour) {
  // Both loops below only step x upwards, so the ends are exchanged to put the smaller x first.
  if (x2 < x1) {
    std::swap(x1, x2);
    std::swap(y1, y2);
  }
  const long dx = x2 - x1;
  int x = x1, y = y1;
  if (y2 >= y1) {
    const long dy = y2 - y1;
    while (x < x2) {
      Plot(colour, x, y);
      // On a flat line the row is filled until x catches up with y, compared by cross products to
      // avoid fractions. From (0, 0) to (4, 2), row 1 gets columns 1 and 2 before y moves on.
      if (dy < dx) {
        while (dy * (x - x1) < dx * (y - y1)) Plot(colour, ++x, y);
      }
      ++x;
      if (y >= y2) continue;
      if (dx < dy) {
        while (dx * (y - y1) < dy * (x - x1)) Plot(colour, x, ++y);
      }
      ++y;
    }
    for (; y <= y2; ++y) Plot(colour, x, y);
  } else {
    const long dy = y1 - y2;
    while (x < x2) {
      Plot(colour, x, y);
      if (dy < dx) {
        while (dy * (x - x1) < dx * (y1 - y)) Plot(colour, ++x, y);
      }
      ++x;
      if (y < y2) continue;
      if (dx < dy) {
        while (dx * (y1 - y) < dy * (x - x1)) Plot(colour, x, --y);
      }
      --y;
    }
    for (; y >= y2; --y) Plot(colour, x, y);
  }
}

int DrawGaugeImage(uint32_t value, uint32_t fullScale, const std::string& templatePath, const std::string& outputPath) {
  if (fullScale == 0) return 0;
  const uint32_t d = std::min(value, fullScale);
  if (d == 0) return 0;
  // The angle runs from pi/4 to 7/4 pi. Half of the full scale gives pi, so the tip is (60, 95),
  // straight above the centre because rows are stored bottom-up.
  const double theta = d * 9.4247779605 / (2.0 * fullScale) + 0.785398163375;
  const int x1 = 60 - static_cast<int>(std::sin(theta) * 35);
  const int y1 = 60 - static_cast<int>(std::cos(theta) * 35);
  BmpImage image;
  if (image.Load(templatePath) == 0) return 0;
  image.SetPenWidth(3);
  image.DrawLine(x1, y1, 60, 60, 0xFF0000);
  image.Save(outputPath);
  return 0;
}

int DrawBarImage(uint32_t value, uint32_t fullScale, const std::string& templatePath, const std::string& outputPath) {
  if (fullScale == 0) return 0;
  // The fraction is cut off: 34 of 100 gives 62.9 and so 62 columns. A value of 0 draws nothing
  // but still writes a copy of the template.
  const int length = static_cast<int>(std::min(value, fullScale) * 185.0 / fullScale);
  BmpImage image;
  if (image.Load(templatePath) == 0) return 0;
  image.SetPenWidth(3);
  image.FillBar(42, 17, length, 0xFF0000);
  image.Save(outputPath);
  return 0;
}

}  // namespace zb
