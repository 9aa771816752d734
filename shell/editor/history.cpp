/*
 * Keeps typed command lines in memory and moves them to and from a text file. Add is the one way
 * in: Load passes each line of the file through it, so trimming, the password check and the entry
 * limit hold for old files too. Save writes the whole list anew.
 */
#include "shell/editor/history.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "platform/text_lines.h"

namespace zb::shell {

std::string TrimLineEnds(const std::string& text) {
  size_t b = text.find_first_not_of(" \r\n");
  if (b == std::string::npos) return "";
  size_t e = text.find_last_not_of(" \r\n");
  return text.substr(b, e - b + 1);
}

bool LineCarriesPassword(const std::string& line) {
  static const char* const kWords[] = {"mail", "server", "set"};
  size_t at = 0;
  for (const char* want : kWords) {
    at = line.find_first_not_of(" \t\r\n", at);
    if (at == std::string::npos) return false;
    size_t end = line.find_first_of(" \t\r\n", at);
    std::string word = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (strcasecmp(word.c_str(), want) != 0) return false;
    at = end;
    // The line ended after this word, which is enough only if it was the third: "mail server"
    // gives false, "mail server set" true. Comparing pointers works because want is copied from
    // kWords.
    if (at == std::string::npos) return want == kWords[2];
  }
  return true;
}

bool History::Add(const std::string& line) {
  std::string text = TrimLineEnds(line);
  if (text.empty() || LineCarriesPassword(text)) return false;
  if (text.size() > kMaxLine) text.resize(kMaxLine);
  entries_.push_back(std::move(text));
  while (entries_.size() > kMaxEntries) entries_.pop_front();
  return true;
}

bool History::Save(const std::string& path) const {
  if (entries_.empty() || path.empty()) return false;
  std::string data;
  for (const std::string& e : entries_) data += e + "\n";
  size_t slash = path.rfind('/');
  // A path without a folder part, or directly under the root, needs no folder made.
  if (slash != std::string::npos && slash > 0 && !zb::platform::MakeDirs(path.substr(0, slash), 0700)) return false;
  return zb::platform::WriteFileAtomic(path, data, 0600);
}

bool History::Load(const std::string& path) {
  std::string data;
  if (path.empty() || !zb::platform::ReadFile(path, data)) return false;
  for (zb::platform::TextLine& l : zb::platform::SplitTextLines(data)) {
    if (l.text.size() > kMaxLine) l.text.resize(kMaxLine);
    Add(l.text);
  }
  return true;
}

std::string HistoryFilePath() {
  const std::string base = zb::platform::UserFolder("XDG_STATE_HOME", ".local/state");
  if (base.empty()) return "";
  return zb::platform::JoinPath(zb::platform::JoinPath(base, "nvlshell"), "nvlcli_history");
}

}  // namespace zb::shell
