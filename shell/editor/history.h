// The console client's command history: the last 50 lines, kept between runs in a per-user file.
//
// Entries are kept oldest first. A line that carries a password ("mail server set ...") is never
// added, neither when typed nor when read from the file. The file holds one entry per line, oldest
// first; it is written atomically (temporary file + rename) with mode 0600, in a folder made with
// mode 0700. A History is a value owned by its caller; one thread at a time.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

namespace zb::shell {

class History {
 public:
  static constexpr size_t kMaxEntries = 50;
  // Longest line kept (the editor's line ends at this length).
  static constexpr size_t kMaxLine = 399;

  // Adds a line as the newest entry, dropping the oldest when 50 are kept. Blanks, CR and LF are
  // cut from both ends first; an empty line or one that carries a password is not added.
  // True when the line was added.
  bool Add(const std::string& line);

  size_t Size() const { return entries_.size(); }
  // Entry i, 0 being the oldest.
  const std::string& At(size_t i) const { return entries_.at(i); }

  // Writes the entries, oldest first, to `path`. False when the history is empty (the file is then
  // not touched) or the file cannot be written (the old file stays).
  bool Save(const std::string& path) const;
  // Adds the lines of `path` in file order (lines longer than kMaxLine are cut; empty lines are
  // skipped). False when the file cannot be opened.
  bool Load(const std::string& path);

 private:
  std::deque<std::string> entries_;
};

// True when the words of the line begin with "mail server set" (any case, any blanks between):
// such a line may name the mail server's password.
bool LineCarriesPassword(const std::string& line);

// Cuts blanks, CR and LF (not tabs) from both ends.
std::string TrimLineEnds(const std::string& text);

// "$XDG_STATE_HOME/nvlshell/nvlcli_history", with ~/.local/state when XDG_STATE_HOME is unset or
// not absolute; "" when no home folder is known.
std::string HistoryFilePath();

}  // namespace zb::shell
