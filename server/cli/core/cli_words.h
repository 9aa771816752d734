// The word splitter of command lines and the option-word helper.
#pragma once

#include <cstdint>

#include "server/cli/core/cli_context.h"

namespace zb {

// Splits `line` into context->argv / argc. Words are runs of characters up to the next blank (a tab
// inside a word belongs to it); blanks and tabs between words are skipped. -1 (context partly
// filled) for a null line, for a word that does not end within the first 1,023 characters of the
// line, or for a 65th word; else 0 (argc 0 for an empty or blank line). The line is only copied.
int SplitCliWords(const char* line, CliContext* context);

// The text behind the first '=' of an option word ("name=Data" gives "Data"), or null when the word
// is null or has no '='. Points into `word`.
const char* GetOptionValue(const char* word);

// True when the word begins with a decimal digit.
bool BeginsWithDigit(const char* word);

// Reads a whole decimal number written with digits only (no sign, no blanks, nothing after it) of
// at most `max`: true with the value in *out; false (out unchanged) for anything else.
bool ParseCliNumber(const char* text, uint32_t max, uint32_t* out);

// The answer to a word a command does not know: appends "ERROR: Unknown <kind> <word> of
// <command>!\n" (kind "subcommand" for word 1 or 2 of a command, "word" for an option word) and
// returns -1; with `allowed`, "ERROR: Unknown <kind> <word> of <command>! Allowed: <allowed>\n".
// The console client reads the ERROR line as a failed command.
int32_t CliUnknownWord(CliContext* context, const char* kind, const char* word, const char* command,
                       const char* allowed = nullptr);

// Refuses a line with more than `most` words (the command word counts) through CliUnknownWord,
// naming the first word too many and `usage` as what is allowed: -1 then, else 0.
int32_t CliRefuseExtraWords(CliContext* context, int most, const char* usage);

// Refuses a line in which an option word from `first` on repeats the name (the text before '=', or
// the whole word without one) of an earlier word: appends "ERROR: Repeated word <word> of
// <command>! Each word is allowed once." naming the later word and returns -1; else 0. A word
// given twice is never read as the first or the last of them.
int32_t CliRefuseRepeatedWords(CliContext* context, int first);

// Reads the state word at `index` of a command that starts or stops something: no word or "start"
// gives *start true, "stop" false (exactly these words, case-sensitive), 0. Any other word is
// refused through CliUnknownWord (-1, *start unchanged), so a misspelt word never stops anything.
int32_t ReadCliStateWord(CliContext* context, int index, bool* start);

}  // namespace zb
