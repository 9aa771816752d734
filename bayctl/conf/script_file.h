// The script file: properties and directive scripts of one enclosure processor, read line by line.
//
// Lines of at most 2047 characters ('#' in column 1: comment; a backslash cuts the line and the
// next line of the file continues it; the first CR or LF ends it). Directives in column 1:
// ".prop " starts a property, ".getprop ", ".init ", ".exit ", ".apply ", ".reset " and
// ".reset-interval " give a script (the first occurrence counts). Other lines are attributes of
// the current property: index=, loop=, namearg=, type=, read=, write=, low=, high=, string=.
// Every script of the file is parsed when the file is loaded: a script with a syntax error fails the
// load with the line and column of the offending text. Pure data and functions; the caller owns
// what it loads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace bayctl {

inline constexpr int kLineBufferSize = 2048;
// Room for value names: high - low + 1 must lie in 1..kMaxValueNames (32 for a bit set).
inline constexpr int kMaxValueNames = 100;
inline constexpr int kBitSetNames = 32;
inline constexpr int32_t kBitSetType = 2;
inline constexpr int32_t kChoiceType = 1;
// A choice property (type 1) offers at most this many values.
inline constexpr int64_t kMaxChoiceValues = 256;

// Where a script stands in its file, to turn an offset in the script into a line and a column.
struct ScriptOrigin {
  int line = 0;    // the line the script begins on (1-based)
  int column = 0;  // the column its first character stands in (1-based)
  // Continuation lines: the script offset at which each following line's text begins, and its line.
  std::vector<std::pair<int, int>> continuations;
};

struct SourcePosition {
  int line = 0;
  int column = 0;
};

// The line and column of byte `offset` of a script that begins at `origin`.
SourcePosition Locate(const ScriptOrigin& origin, int offset);

struct PropertyDefinition {
  int32_t index = 0;
  std::string name_format;
  std::optional<std::string> loop, namearg, read, write;
  ScriptOrigin loop_at, namearg_at, read_at, write_at;
  int32_t type = 0;
  int32_t low = 0;
  int32_t high = 1;
  // Value names from low on (for a bit set, from bit 0 on); an absent entry has no name.
  std::vector<std::optional<std::string>> value_names;
};

enum class Directive { GetProp, Init, Exit, Apply, Reset, ResetInterval, Count };

struct ScriptFile {
  std::vector<PropertyDefinition> properties;  // in file order
  std::optional<std::string> directives[static_cast<int>(Directive::Count)];
  ScriptOrigin directive_at[static_cast<int>(Directive::Count)];

  const std::optional<std::string>& Script(Directive d) const { return directives[static_cast<int>(d)]; }
};

// Why a load failed: the 1-based line and column, a short reason and the offending text.
struct LoadError {
  int line = 0;
  int column = 1;
  std::string reason;
  std::string near;  // the file's text at the error (may be empty)
};

// "<file>:<line>:<column>: <reason>", with ` near "<text>"` when the error quotes text.
std::string FormatLoadError(const std::string& file, const LoadError& error);

// Reads a script file from an open stream. True with *out filled; false with *error set when a
// line is malformed (nothing of the file is then kept in *out).
bool LoadScriptFile(std::FILE* file, ScriptFile* out, LoadError* error);

// The same from a text in memory (tests and fuzzing).
bool LoadScriptText(const std::string& text, ScriptFile* out, LoadError* error);

// A number as the file writes it: leading blanks, an optional sign, the digits that follow
// (saturating at the limits of 32 bits); 0 without digits.
int32_t ParseFileNumber(const char* text);

}  // namespace bayctl
