// The terminal the line editor works on: bytes in, text out, its width and its raw mode.
//
// The console client uses PosixTerminal (posix_terminal.h); tests use a fake. One thread at a time.
#pragma once

#include <string_view>

namespace zb::shell {

enum class ReadByteStatus {
  kByte,         // one byte was read
  kTimeout,      // nothing came within the time-out
  kEof,          // the input ended (or failed)
  kInterrupted,  // a signal asked the program to end
  kRedraw,       // the program was stopped and continued: the line must be shown again
};

class Terminal {
 public:
  virtual ~Terminal() = default;
  // Reads one byte; timeoutMs < 0 waits without a limit.
  virtual ReadByteStatus ReadByte(unsigned char* out, int timeoutMs) = 0;
  // Writes text as it is (no translation).
  virtual void Write(std::string_view text) = 0;
  // The width in columns (at least 1).
  virtual int Columns() = 0;
  // Keys without echo and without line buffering, until LeaveRaw. False when the mode cannot be set.
  virtual bool EnterRaw() = 0;
  virtual void LeaveRaw() = 0;
};

}  // namespace zb::shell
