// Where the console client reads its lines and password and writes its output.
//
// TerminalConsole works on a terminal (standard input and output): the line editor with history,
// the password read without echo (a '*' per key), a screen that can be cleared, and the signal
// handling of PosixTerminal. PlainConsole reads plain lines from standard input (scripts piping
// commands in) and writes to standard output, for a reader that parses it: no prompt (on the
// error output when standard input is a terminal), no line end for the typed line, no history; a password typed on a terminal (standard input a terminal,
// standard output not) is still read without echo, and a password is never read from any other
// input (CanPrompt). One console per process; main thread only.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "shell/editor/history.h"
#include "shell/editor/line_editor.h"
#include "shell/editor/posix_terminal.h"

namespace zb::shell {

class Console {
 public:
  virtual ~Console() = default;
  // Writes the prompt (a terminal only) and reads one line (without its line end).
  virtual LineStatus ReadLine(const std::string& prompt, std::string* line) = 0;
  // True when a password may be asked for: standard input is a terminal, so a person types it.
  virtual bool CanPrompt() const = 0;
  // Ends the line the user typed on the screen ("\n" on a terminal, nothing elsewhere).
  virtual void EndTypedLine() = 0;
  // Reads a password (the prompt is already written), at most 63 characters, then writes "\n".
  virtual LineStatus ReadPassword(std::string* password) = 0;
  virtual void Print(const std::string& text) = 0;
  // Writes a banner, a password prompt or an error on standard error (after what Print wrote), so
  // that redirected output keeps only the answers.
  virtual void PrintError(const std::string& text);
  virtual void ClearScreen() = 0;
  // The history of the line editor, or null when this console keeps none.
  virtual History* LineHistory() = 0;
  // True once a signal asked the program to end.
  virtual bool EndRequested() const = 0;
  // The errno of the first failed write of Print (its text lost), or 0.
  virtual int OutputError() const { return 0; }
};

class TerminalConsole : public Console {
 public:
  TerminalConsole();
  LineStatus ReadLine(const std::string& prompt, std::string* line) override;
  LineStatus ReadPassword(std::string* password) override;
  bool CanPrompt() const override { return true; }
  void EndTypedLine() override { Print("\n"); }
  void Print(const std::string& text) override;
  void ClearScreen() override;
  History* LineHistory() override { return &history_; }
  bool EndRequested() const override { return PosixTerminal::EndSignal() != 0; }

 private:
  PosixTerminal terminal_;
  History history_;
  LineEditor editor_;
};

class PlainConsole : public Console {
 public:
  LineStatus ReadLine(const std::string& prompt, std::string* line) override;
  LineStatus ReadPassword(std::string* password) override;
  bool CanPrompt() const override;
  void EndTypedLine() override {}
  void Print(const std::string& text) override;
  void ClearScreen() override {}
  History* LineHistory() override { return nullptr; }
  bool EndRequested() const override { return interrupted_; }
  int OutputError() const override { return outputError_; }

 private:
  bool ReadRawLine(std::string* line);
  bool interrupted_ = false;
  int outputError_ = 0;
};

// Reads a password on a terminal in raw mode: each key shown as '*', Backspace removes the last
// one, Enter ends it, Ctrl-D ends the input (kEof); at most 63 characters; "\n" is written at the end.
LineStatus ReadHiddenPassword(Terminal& terminal, std::string* password);

// A TerminalConsole when standard input and output are terminals, else a PlainConsole.
std::unique_ptr<Console> MakeConsole();

}  // namespace zb::shell
