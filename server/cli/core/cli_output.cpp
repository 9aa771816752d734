#include "server/cli/core/cli_output.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/string_printf.h"

namespace zb {

namespace {
std::size_t OverflowLength() { return std::strlen(kCliOverflowLine); }
}  // namespace

CliOutput::CliOutput(char* buffer, std::size_t size) : buffer_(buffer), size_(size), length_(0) {
  length_ = strnlen(buffer_, size_);
  if (length_ >= size_) {  // not terminated: start from an empty text
    length_ = 0;
    buffer_[0] = 0;
  }
}

void CliOutput::Append(std::string_view text) {
  if (full_ || text.empty()) return;
  // Room for the text, the overflow line and the terminator.
  const std::size_t limit = size_ - 1 - OverflowLength();
  if (length_ > limit || text.size() > limit - length_) {
    full_ = true;
    std::memcpy(buffer_ + length_, kCliOverflowLine, OverflowLength());
    length_ += OverflowLength();
    buffer_[length_] = 0;
    return;
  }
  std::memcpy(buffer_ + length_, text.data(), text.size());
  length_ += text.size();
  buffer_[length_] = 0;
}

void CliOutput::AppendF(const char* format, ...) {
  if (full_) return;
  va_list args;
  va_start(args, format);
  const std::string text = platform::StringVPrintf(format, args);
  va_end(args);
  Append(text);  // a format the C library refuses gives the empty text: nothing appended
}

void CliOutput::WriteOver(std::string_view text) {
  full_ = false;
  length_ = 0;
  buffer_[0] = 0;
  Append(text);
}

void CliOutput::Error(const char* text) { AppendF("ERROR: %s\n", text); }

void CliOutput::ErrorBlank(const char* text) { AppendF("ERROR: %s \n", text); }

}  // namespace zb
