// Display names of S.M.A.R.T. attributes: first from the definition file "smart.def" in the program
// folder (sections that apply to disks by model and firmware patterns), then from the built-in
// table, else "Unknown Attribute".
//
// File format: lines are trimmed of blanks, CR and LF. A line "[...]" opens a section; each "(model,
// firmware)" group in it is one pattern (a missing or empty part is "*"). Inside a section a line
// "<id> <name>" names the attribute whose id is one or two hex digits. Other lines are ignored.
//
// Threads: every function may be called from any thread; the file is loaded once under a lock.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <string>
#include <vector>

#include "platform/mutex.h"

namespace zb {

// Trims blanks, CR and LF at both ends.
std::string TrimStdString(const std::string& text);

// One model/firmware pattern pair; an empty pattern is stored as "*".
class SmartModelPattern {
 public:
  SmartModelPattern(const std::string& model, const std::string& firmware);
  // True when both texts match their patterns (see PatternMatches).
  bool Matches(const std::string& model, const std::string& firmware) const;
  // Equal texts match; else the first differing position must hold '*' in the pattern; a text
  // that ends before any difference (a leading part of the pattern) matches.
  static bool PatternMatches(const std::string& text, const std::string& pattern);

  std::string model;
  std::string firmware;
};

// True when the trimmed line starts with '[' and ends with ']'.
bool IsSectionLine(const std::string& line);

// One section of the file: its patterns and its names by attribute id.
class SmartDefinitionSection {
 public:
  // Builds the patterns from a section line; a line without groups matches no disk.
  explicit SmartDefinitionSection(const std::string& sectionLine);
  bool MatchesDevice(const std::string& model, const std::string& firmware) const;
  // Stores the name of an attribute line; false (nothing stored) for a line that is not one.
  bool ParseAttributeLine(const std::string& line);
  // Copies the name into buffer (at most size - 1 characters, NUL-terminated); false when unmapped.
  bool GetAttributeName(uint8_t id, char* buffer, int size) const;

  std::vector<SmartModelPattern> patterns;
  std::map<uint8_t, std::string> names;
};

// The sections of a definition text, in file order (lines before the first section are ignored).
std::vector<SmartDefinitionSection> ParseSmartDefinitions(std::istream& in);

// The definition file. Loaded on the first lookup that finds it; a missing file is tried again at
// the next lookup; once loaded it is not read again.
class SmartDefinitionFile {
 public:
  explicit SmartDefinitionFile(std::string path);
  // Name from the first matching section that maps the id; false when none does or the file is
  // missing.
  bool GetAttributeName(const char* model, const char* firmware, uint8_t id, char* buffer, int size);
  // The process-wide file "smart.def" in the program folder.
  static SmartDefinitionFile& Instance();

 private:
  bool LoadLocked() REQUIRES(lock_);
  zb::Mutex lock_;
  std::string path_;  // set once by the constructor
  bool loaded_ GUARDED_BY(lock_) = false;
  std::vector<SmartDefinitionSection> sections_ GUARDED_BY(lock_);
};

// The built-in name of an id, or null.
const char* BuiltinSmartAttributeName(uint8_t id);

// The name of attribute id for a disk (null model or firmware count as empty): the definition file,
// the built-in table, else "Unknown Attribute". Writes at most size - 1 characters and a NUL;
// always returns true (size 0 or a null buffer writes nothing).
bool GetSmartAttributeName(const char* model, const char* firmware, uint8_t id, char* buffer, int size);

}  // namespace zb
