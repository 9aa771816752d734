/*
 * The code cuts a command line into the words of a context and gives commands shared checks on
 * them. SplitCliWords has to run first, since the other functions that take a context rely on its
 * argc and argv. A refusal appends one ERROR line to context->output and returns -1; 0 means the
 * command may go on.
 */
#include "server/cli/core/cli_words.h"

#include <cstring>
#include <string>

namespace zb {

int SplitCliWords(const char* line, CliContext* context) {
  if (line == nullptr || context == nullptr) return -1;
  std::size_t pos = 0;
  while (line[pos] == ' ' || line[pos] == '\t') ++pos;
  while (line[pos] != 0) {
    if (context->argc >= kCliMaxWords) return -1;
    const std::size_t start = pos;
    while (line[pos] != 0 && line[pos] != ' ') {
      ++pos;
      // pos counts from the start of the line, not of the word, so the copy plus its terminator is
      // at most kCliWordSize bytes.
      if (pos >= static_cast<std::size_t>(kCliWordSize)) return -1;
    }
    char* word = context->argv[context->argc];
    std::memcpy(word, line + start, pos - start);
    word[pos - start] = 0;
    ++context->argc;
    while (line[pos] == ' ' || line[pos] == '\t') ++pos;
  }
  return 0;
}

const char* GetOptionValue(const char* word) {
  if (word == nullptr) return nullptr;
  const char* equal = std::strchr(word, '=');
  return equal != nullptr ? equal + 1 : nullptr;
}

bool BeginsWithDigit(const char* word) { return word != nullptr && word[0] >= '0' && word[0] <= '9'; }

bool ParseCliNumber(const char* text, uint32_t max, uint32_t* out) {
  if (text == nullptr || text[0] == 0) return false;
  uint64_t value = 0;
  for (const char* p = text; *p != 0; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    // Testing after each digit keeps value at or below max, so the next step is at most 4294967295
    // * 10 + 9, which 64 bits hold.
    if (value > max) return false;
  }
  *out = static_cast<uint32_t>(value);
  return true;
}

int32_t CliUnknownWord(CliContext* context, const char* kind, const char* word, const char* command,
                       const char* allowed) {
  context->output->AppendF("ERROR: Unknown %s %s of %s!", kind, word != nullptr ? word : "", command);
  if (allowed != nullptr) context->output->AppendF(" Allowed: %s", allowed);
  context->output->Append("\n");
  return -1;
}

int32_t CliRefuseExtraWords(CliContext* context, int most, const char* usage) {
  if (context->argc <= most) return 0;
  // argv counts from 0: with most 2, the first word too many is argv[2].
  return CliUnknownWord(context, "word", context->argv[most], context->argv[0], usage);
}

int32_t CliRefuseRepeatedWords(CliContext* context, int first) {
  // Cuts the word at its first '=', so "name=a", "name=b" and a bare "name" all count as the same
  // name.
  auto name = [](const char* word) {
    const char* equals = std::strchr(word, '=');
    return equals != nullptr ? std::string(word, static_cast<size_t>(equals - word)) : std::string(word);
  };
  for (int i = first + 1; i < context->argc; ++i) {
    const std::string later = name(context->argv[i]);
    for (int j = first; j < i; ++j) {
      if (name(context->argv[j]) != later) continue;
      context->output->AppendF("ERROR: Repeated word %s of %s! Each word is allowed once.\n", context->argv[i],
                               context->argv[0]);
      return -1;
    }
  }
  return 0;
}

int32_t ReadCliStateWord(CliContext* context, int index, bool* start) {
  // argc is tested first, so a missing word is never read.
  if (context->argc <= index || std::strcmp(context->argv[index], "start") == 0) {
    *start = true;
    return 0;
  }
  if (std::strcmp(context->argv[index], "stop") == 0) {
    *start = false;
    return 0;
  }
  return CliUnknownWord(context, "word", context->argv[index], context->argv[0], "start or stop");
}

}  // namespace zb
