// CliOutput: the text a command writes, kept inside the caller's fixed buffer.
//
// The interpreter appends its lines to the end of what the buffer holds, or writes a text over it
// (copied to the start, replacing everything). Nothing written here is ever used as a format: the
// formatted appends take a fixed format from the code and the command's words only as arguments.
//
// The buffer always stays a terminated string. A piece that would not fit is not written: instead
// the reply ends with the line kCliOverflowLine (room for it is kept from the start) and every later
// append is dropped, so a reply is either complete or visibly cut at a line boundary.
//
// Ownership: the caller owns the buffer, which must outlive this object. One thread at a time.
#pragma once

#include <cstddef>
#include <string_view>

namespace zb {

// The line that ends a reply whose text did not fit into the buffer.
inline constexpr const char* kCliOverflowLine = "ERROR: Output is too long for the reply.\n";

// The rule line that separates tables: 78 hyphens and a newline.
inline constexpr const char* kCliRule =
    "------------------------------------------------------------------------------\n";

class CliOutput {
 public:
  // `buffer` holds `size` bytes (size >= 64) and a terminated text (usually empty, zero-filled).
  CliOutput(char* buffer, std::size_t size);

  // Appends the text (no format). Dropped once the output is full.
  void Append(std::string_view text);
  // Appends the printf-style text of a format written in the code.
  void AppendF(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Writes the text over the buffer (from its start); clears the full state.
  void WriteOver(std::string_view text);
  // The error lines "ERROR: <text>\n" and "ERROR: <text> \n".
  void Error(const char* text);
  void ErrorBlank(const char* text);
  // The rule line.
  void Rule() { Append(kCliRule); }

  const char* Text() const { return buffer_; }
  std::size_t Length() const { return length_; }
  // True once a piece was dropped (the reply then ends with kCliOverflowLine).
  bool Full() const { return full_; }

 private:
  char* buffer_;
  std::size_t size_;
  std::size_t length_;
  bool full_ = false;
};

}  // namespace zb
