// The console client's line editor.
//
// Reads one command line on a Terminal in raw mode: printable keys (32 to 126) are inserted at the
// cursor and echoed; Backspace removes the character before the cursor (also across the start of a
// wrapped screen row), Delete the one under it; Left and Right move the cursor within the line,
// Home/Ctrl-A and End/Ctrl-E to its start and end; Ctrl-U clears the line; Tab completes the line
// from the command words (repeated Tabs cycle through the words that begin with what was typed);
// Up and Down replace the line with older and newer history entries; Ctrl-D on an empty line ends
// the input (kEof) and deletes the character under the cursor elsewhere; other keys are ignored.
// Enter ends the line with the cursor put at its end (nothing is echoed for it: the caller writes
// the line end); a line also ends when it reaches 399 characters.
// Browsing starts after the newest entry for every line, so the first Up shows the newest one.
// The editor writes the prompt itself and keeps track of the cursor's screen column from the
// prompt and line lengths; when a character fills the last column it moves the cursor to the next
// row, so that column 0 always means "after a wrap".
// One editor per terminal; one thread at a time; the history is only read.
#pragma once

#include <string>

#include "shell/editor/history.h"
#include "shell/editor/terminal.h"

namespace zb::shell {

enum class LineStatus {
  kLine,         // *line holds the line (possibly empty)
  kEof,          // the input ended before a line was finished
  kInterrupted,  // a signal asked the program to end
};

class LineEditor {
 public:
  static constexpr size_t kMaxLine = History::kMaxLine;

  // The editor keeps references to both; they must outlive it.
  LineEditor(Terminal& terminal, const History& history) : term_(terminal), history_(history) {}
  LineEditor(Terminal& terminal, const History&& history) = delete;

  // Writes `prompt` and reads one line into *line. Raw mode lasts for this call only.
  LineStatus ReadCommandLine(const std::string& prompt, std::string* line);

 private:
  enum class Key {
    kChar, kEnter, kBackspace, kDelete, kTab, kUp, kDown, kLeft, kRight, kHome, kEnd, kClear, kEndOfInput, kOther
  };

  // Decodes the next key (escape sequences of the arrow keys included).
  Key NextKey(char* ch, ReadByteStatus* status);
  // Inserts text at the cursor and shows it; the cursor follows it.
  void Echo(const std::string& text);
  // Removes the character before the cursor.
  void EraseLast();
  void MoveCursor(size_t to);
  // What writes `text` on the screen from line position `from` on (wrapping rows).
  std::string WriteFrom(size_t from, const std::string& text);
  // What moves the screen cursor from line position `from` to `to`.
  std::string Move(size_t from, size_t to) const;
  void Show(const std::string& text);
  void Redraw();
  int Column() const;

  Terminal& term_;
  const History& history_;
  std::string prompt_;
  std::string line_;
  size_t cursor_ = 0;          // the cursor's place in line_
  size_t browse_ = 0;          // index into the history; Size() means "after the newest"
  bool completing_ = false;
  std::string pattern_;
  int lastOffered_ = -1;
};

}  // namespace zb::shell
