// The real terminal of the console client (termios).
//
// Raw mode turns off echo, line buffering and the extended input keys but keeps the signal keys
// (Ctrl-C, Ctrl-Z, Ctrl-\) and output processing. The saved modes come back on LeaveRaw, on
// destruction, and from the signal handlers this class installs while it exists:
//   SIGINT, SIGTERM, SIGHUP, SIGQUIT: the modes are restored at once and the pending ReadByte
//     answers kInterrupted (EndSignal() tells which signal); the program then ends on its own.
//   SIGTSTP (Ctrl-Z): the modes are restored, the process stops; when it continues, raw mode is
//     set again and ReadByte answers kRedraw.
// The handlers need the terminal's descriptor and saved modes, so they live in a process-wide
// record: at most one PosixTerminal may exist at a time. Its methods are for the main thread.
#pragma once

#include <termios.h>

#include "shell/editor/terminal.h"

namespace zb::shell {

class PosixTerminal : public Terminal {
 public:
  // Works on the terminal open as inFd (modes, input) and outFd (output).
  PosixTerminal(int inFd, int outFd);
  ~PosixTerminal() override;
  PosixTerminal(const PosixTerminal&) = delete;
  PosixTerminal& operator=(const PosixTerminal&) = delete;

  ReadByteStatus ReadByte(unsigned char* out, int timeoutMs) override;
  void Write(std::string_view text) override;
  int Columns() override;
  bool EnterRaw() override;
  void LeaveRaw() override;

  // The terminating signal received, or 0.
  static int EndSignal();

 private:
  int in_;
  int out_;
};

}  // namespace zb::shell
