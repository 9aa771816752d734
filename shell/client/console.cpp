#include "shell/client/console.h"

#include <unistd.h>

#include <cerrno>

namespace zb::shell {
namespace {

constexpr size_t kMaxPassword = 63;

}  // namespace

LineStatus ReadHiddenPassword(Terminal& terminal, std::string* password) {
  password->clear();
  bool raw = terminal.EnterRaw();
  LineStatus status = LineStatus::kLine;
  for (;;) {
    unsigned char b = 0;
    ReadByteStatus r = terminal.ReadByte(&b, -1);
    if (r == ReadByteStatus::kRedraw || r == ReadByteStatus::kTimeout) continue;
    if (r == ReadByteStatus::kEof) {
      status = LineStatus::kEof;
      break;
    }
    if (r == ReadByteStatus::kInterrupted) {
      status = LineStatus::kInterrupted;
      break;
    }
    if (b == '\r' || b == '\n') break;
    if (b == 4) {  // Ctrl-D: no password, as at the end of the input
      status = LineStatus::kEof;
      break;
    }
    if (b == 8 || b == 127) {
      if (!password->empty()) {
        password->pop_back();
        terminal.Write("\b \b");
      }
      continue;
    }
    if (b < 32 || password->size() >= kMaxPassword) continue;
    password->push_back(static_cast<char>(b));
    terminal.Write("*");
  }
  if (raw) terminal.LeaveRaw();
  terminal.Write("\n");
  return status;
}

void Console::PrintError(const std::string& text) {
  fflush(stdout);
  fwrite(text.data(), 1, text.size(), stderr);
  fflush(stderr);
}

TerminalConsole::TerminalConsole() : terminal_(STDIN_FILENO, STDOUT_FILENO), editor_(terminal_, history_) {}

LineStatus TerminalConsole::ReadLine(const std::string& prompt, std::string* line) {
  return editor_.ReadCommandLine(prompt, line);
}

LineStatus TerminalConsole::ReadPassword(std::string* password) { return ReadHiddenPassword(terminal_, password); }

void TerminalConsole::Print(const std::string& text) { terminal_.Write(text); }

void TerminalConsole::ClearScreen() { terminal_.Write("\x1b[H\x1b[2J"); }

bool PlainConsole::ReadRawLine(std::string* line) {
  line->clear();
  int c;
  while ((c = fgetc(stdin)) != EOF) {
    if (c == '\n') return true;
    line->push_back(static_cast<char>(c));
  }
  return !line->empty();
}

LineStatus PlainConsole::ReadLine(const std::string& prompt, std::string* line) {
  // Typed at a keyboard with the output going elsewhere: the prompt goes to the error output, so
  // that the output keeps only the answers.
  if (isatty(STDIN_FILENO)) {
    fflush(stdout);
    fputs(prompt.c_str(), stderr);
    fflush(stderr);
  }
  if (!ReadRawLine(line)) return LineStatus::kEof;
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return LineStatus::kLine;
}

bool PlainConsole::CanPrompt() const { return isatty(STDIN_FILENO) != 0; }

LineStatus PlainConsole::ReadPassword(std::string* password) {
  password->clear();
  // Lines of a script are never read as a password.
  if (!CanPrompt()) return LineStatus::kEof;
  // Typed on a terminal while the output goes elsewhere: still never echoed.
  fflush(stdout);
  PosixTerminal terminal(STDIN_FILENO, STDERR_FILENO);
  LineStatus status = ReadHiddenPassword(terminal, password);
  if (status == LineStatus::kInterrupted) interrupted_ = true;
  return status;
}

void PlainConsole::Print(const std::string& text) {
  // An answer that could not be written is lost: the program must not end as if it was read.
  errno = 0;
  const bool written = fwrite(text.data(), 1, text.size(), stdout) == text.size();
  if ((fflush(stdout) != 0 || !written) && outputError_ == 0) outputError_ = errno != 0 ? errno : EIO;
}

std::unique_ptr<Console> MakeConsole() {
  if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) return std::make_unique<TerminalConsole>();
  return std::make_unique<PlainConsole>();
}

}  // namespace zb::shell
