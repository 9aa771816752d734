// The script file: properties and directive scripts of one enclosure processor, read line by line.
//
// Lines of at most 2047 characters ('#' in column 1: comment; a backslash cuts the line and the
// next line of the file continues it; the first CR or LF ends it). Directives in column 1:
// ".prop " starts a property, ".getprop ", ".init ", ".exit ", ".apply ", ".reset " and
// ".reset-interval " give a script (the first occurrence counts). Other lines are attributes of
// the current property: index=, loop=, namearg=, type=, read=, write=, low=, high=, string=.
// Pure data and functions; the caller owns what it loads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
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

struct PropertyDefinition {
  int32_t index = 0;
  std::string name_format;
  std::optional<std::string> loop, namearg, read, write;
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

  const std::optional<std::string>& Script(Directive d) const { return directives[static_cast<int>(d)]; }
};

// Why a load failed: the 1-based line and a short reason (for the console).
struct LoadError {
  int line = 0;
  std::string reason;
};

// Reads a script file from an open stream. True with *out filled; false with *error set when a
// line is malformed (nothing of the file is then kept in *out).
bool LoadScriptFile(std::FILE* file, ScriptFile* out, LoadError* error);

// The same from a text in memory (tests and fuzzing).
bool LoadScriptText(const std::string& text, ScriptFile* out, LoadError* error);

// A number as the file writes it: leading blanks, an optional sign, the digits that follow
// (saturating at the limits of 32 bits); 0 without digits.
int32_t ParseFileNumber(const char* text);

}  // namespace bayctl
