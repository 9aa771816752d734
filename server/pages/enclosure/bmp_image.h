// BmpImage: a small in-memory editor of uncompressed bitmap files (8, 16 or 24 bits per pixel,
// bottom-up rows): pixels, pen dots, lines and 8-row bars. Load checks the headers (signature, file
// size, pixel offset, width, height, depth, and that every row lies inside the file) and keeps
// nothing when they do not hold, so drawing never writes outside the buffer. Coordinates outside
// the picture are clamped to its border. Not shared between threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zb {

class BmpImage {
 public:
  BmpImage() = default;

  // Reads the file: the number of bytes read after the 14-byte file header, 0 (and no picture)
  // when the file cannot be read or its headers do not describe a picture that fits in it.
  int Load(const std::string& path);
  // Writes the whole file through a temporary file and a rename: the bytes written, 0 when there
  // is no picture or the file cannot be written.
  int Save(const std::string& path) const;

  // Colours are 0xRRGGBB, stored blue first; 8 and 16 bits per pixel take the low bytes.
  void SetPixel(uint32_t colour, int x, int y);
  // A dot of the pen's width (1 to 4; other widths draw one pixel).
  void Plot(uint32_t colour, int x, int y);
  // Columns x .. x + length - 1 of the rows y .. y + 7.
  void FillBar(int x, int y, int length, uint32_t colour);
  // A line between the two points, drawn with the pen.
  void DrawLine(int x1, int y1, int x2, int y2, uint32_t colour);
  void SetPenWidth(int width) { pen_ = width; }

  bool Loaded() const { return !data_.empty(); }
  int Width() const { return width_; }
  int Height() const { return height_; }
  // The colour at (x, y) (clamped), 0 without a picture.
  uint32_t GetPixel(int x, int y) const;

 private:
  size_t Offset(int x, int y) const;

  std::vector<uint8_t> data_;
  uint32_t pixelOffset_ = 0;
  int width_ = 0;
  int height_ = 0;
  int bits_ = 0;
  size_t rowSize_ = 0;
  int pen_ = 1;
};

// Draws the needle of value/fullScale (sweep of about 3/2 pi from the lower left, centre (60, 60),
// length 35) in red into the template and writes the output. A value of 0 writes nothing. 0 always.
int DrawGaugeImage(uint32_t value, uint32_t fullScale, const std::string& templatePath, const std::string& outputPath);
// Draws a red bar of value/fullScale x 185 pixels at (42, 17) into the template and writes the
// output. 0 always; a template that cannot be loaded writes nothing.
int DrawBarImage(uint32_t value, uint32_t fullScale, const std::string& templatePath, const std::string& outputPath);

}  // namespace zb
