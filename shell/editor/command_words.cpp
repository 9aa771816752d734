/*
 * Holds the fixed table of command words and finds the next one that begins with a given text,
 * ignoring case.
 */
#include "shell/editor/command_words.h"

#include <string.h>
#include <strings.h>

namespace zb::shell {
namespace {

const char* const kWords[kCommandWordCount] = {"help",   "query",  "create", "delete", "OCE/ORLM", "rebuild",
                                               "verify", "unplug", "rescan", "init",   "events",   "mail",
                                               "task",   "set",    "clear",  "lscard", "switch",   "exit"};

}  // namespace

const char* CommandWord(int index) {
  return index >= 0 && index < kCommandWordCount ? kWords[index] : "";
}

// With "s", start 0 finds "set" (13), start 14 finds "switch" (16), and start 17 wraps round to
// "set" again.
int CompleteCommandWord(const std::string& pattern, int start) {
  if (start < 0 || start >= kCommandWordCount) start = 0;
  for (int i = 0; i < kCommandWordCount; ++i) {
    int at = (start + i) % kCommandWordCount;
    const char* word = kWords[at];
    if (strlen(word) >= pattern.size() && strncasecmp(word, pattern.c_str(), pattern.size()) == 0) return at;
  }
  return -1;
}

}  // namespace zb::shell
