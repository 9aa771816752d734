/*
 * Turns a S.M.A.R.T. attribute id into a display name for one disk. A lookup goes to the shared
 * SmartDefinitionFile, whose text is parsed on demand into sections, each holding patterns and an
 * id-to-name map. If no section supplies a name, a fixed table is searched and then a constant
 * text is used. The parsed sections and the loaded flag are the only state that changes between
 * lookups, and one lock covers both loading and searching.
 */
#include "server/model/health/smart_names.h"

#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/folders.h"
#include "platform/mutex.h"

namespace zb {

namespace {

void CopyCut(const std::string& text, char* buffer, int size) {
  // The size must be checked before size - 1 is converted to size_t: a size of 0 would give a huge
  // limit. With size 5, "Load Friction" is cut to "Load" plus the NUL.
  if (!buffer || size <= 0) return;
  const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a character that IsHexDigit accepted; whatever is not a digit or a to f is computed as
// an upper-case letter.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

struct BuiltinName {
  uint8_t id;
  const char* name;
};

// Ids here are decimal, while the definition file writes them in hex: 194 here is C2 there.
constexpr BuiltinName kBuiltin[] = {
    {1, "Raw Read Error Rate"},        {2, "Throughput Performance"},     {3, "Spin Up Time"},
    {4, "Start Stop Count"},           {5, "Reallocated Sector Ct"},      {6, "Read Channel Margin"},
    {7, "Seek Error Rate"},            {8, "Seek Time Performance"},      {9, "Power On Hours"},
    {10, "Spin Retry Count"},          {11, "Calibration Retry Count"},   {12, "Power Cycle Count"},
    {13, "Read Soft Error Rate"},      {191, "G-Sense Error Rate"},       {192, "Power-Off Retract Count"},
    {193, "Emergency Retract Cycle Ct"}, {194, "Temperature Celsius"},    {195, "Hardware ECC Recovered"},
    {196, "Reallocated Event Count"},  {197, "Current Pending Sector"},   {198, "Offline Uncorrectable"},
    {199, "UDMA CRC Error Count"},     {200, "Multi Zone Error Rate"},    {201, "Soft Read Error Rate"},
    {202, "TA Increase Count"},        {203, "Run Out Cancel"},           {204, "Shock Count Write Opern"},
    {205, "Shock Rate Write Opern"},   {206, "Flying Height"},            {207, "Spin High Current"},
    {208, "Spin Buzz"},                {220, "Offline Seek Performnce"},  {221, "G-Sense Error Rate"},
    {222, "Loaded Hours"},             {223, "Load Retry Count"},         {224, "Load Friction"},
    {225, "Load Cycle Count"},         {226, "Load-in Time"},             {227, "Torq-amp Count"},
    {228, "Power-off Retract Count"},  {230, "Head Amplitude"},           {231, "Temperature Celsius"},
    {240, "Head Flying Hours"},        {250, "Read Error Retry Rate"},
};
static_assert(sizeof kBuiltin / sizeof kBuiltin[0] == 44);

}  // namespace

std::string TrimStdString(const std::string& text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  // A text of blanks only must return here, since substr with npos as its start would throw.
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

SmartModelPattern::SmartModelPattern(const std::string& m, const std::string& f)
    : model(TrimStdString(m)), firmware(TrimStdString(f)) {
  if (model.empty()) model = "*";
  if (firmware.empty()) firmware = "*";
}

bool SmartModelPattern::PatternMatches(const std::string& text, const std::string& pattern) {
  // Pattern "ST3*" accepts "ST3500": the first difference is at index 3, where the pattern has
  // '*', and nothing after it is compared. An empty text skips the loop and so matches every
  // pattern.
  if (text == pattern) return true;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i >= pattern.size()) return false;  // end of the pattern: a difference that is not '*'
    if (text[i] != pattern[i]) return pattern[i] == '*';
  }
  return true;  // the text is a leading part of the pattern
}

bool SmartModelPattern::Matches(const std::string& m, const std::string& f) const {
  return PatternMatches(m, model) && PatternMatches(f, firmware);
}

bool IsSectionLine(const std::string& line) {
  const size_t first = line.find_first_not_of(' ');
  const size_t last = line.find_last_not_of(' ');
  return first != std::string::npos && line[first] == '[' && line[last] == ']';
}

SmartDefinitionSection::SmartDefinitionSection(const std::string& sectionLine) {
  size_t at = 0;
  while (true) {
    const size_t open = sectionLine.find('(', at);
    if (open == std::string::npos) break;
    const size_t close = sectionLine.find(')', open + 1);
    if (close == std::string::npos) break;
    const std::string group = sectionLine.substr(open + 1, close - open - 1);
    at = close + 1;
    // Only "()" is dropped; "(,)" still yields a pattern, with both parts becoming "*".
    if (group.empty()) continue;
    // Splits at the first comma, so further commas stay in the firmware part.
    const size_t comma = group.find(',');
    if (comma == std::string::npos) {
      patterns.emplace_back(group, "*");
    } else {
      patterns.emplace_back(group.substr(0, comma), group.substr(comma + 1));
    }
  }
}

bool SmartDefinitionSection::MatchesDevice(const std::string& model, const std::string& firmware) const {
  for (const SmartModelPattern& p : patterns) {
    if (p.Matches(model, firmware)) return true;
  }
  return false;
}

bool SmartDefinitionSection::ParseAttributeLine(const std::string& raw) {
  const std::string line = TrimStdString(raw);
  // Only a space separates id and name. As the line is already trimmed, a space found here has
  // text on both sides.
  const size_t blank = line.find(' ');
  if (blank == std::string::npos) return false;
  const std::string id = TrimStdString(line.substr(0, blank));
  if (id.empty() || id.size() > 2) return false;
  for (char c : id) {
    if (!IsHexDigit(c)) return false;
  }
  // "C2" gives 12 * 16 + 2 = 194 and "5" gives 5; two digits at most keep the value within
  // uint8_t.
  const int value = id.size() == 1 ? HexValue(id[0]) : HexValue(id[0]) * 16 + HexValue(id[1]);
  // A repeated id within a section replaces the earlier name.
  names[static_cast<uint8_t>(value)] = TrimStdString(line.substr(blank + 1));
  return true;
}

bool SmartDefinitionSection::GetAttributeName(uint8_t id, char* buffer, int size) const {
  const auto it = names.find(id);
  if (it == names.end()) return false;
  CopyCut(it->second, buffer, size);
  return true;
}

SmartDefinitionFile::SmartDefinitionFile(std::string path) : path_(std::move(path)) {}

SmartDefinitionFile& SmartDefinitionFile::Instance() {
  // Built on first use and never destroyed: lookups may run on threads that outlive main.
  static SmartDefinitionFile* file =
      new SmartDefinitionFile(zb::platform::JoinPath(zb::platform::ProgramDir(), "smart.def"));
  return *file;
}

std::vector<SmartDefinitionSection> ParseSmartDefinitions(std::istream& in) {
  std::vector<SmartDefinitionSection> sections;
  std::string raw;
  bool open = false;
  while (std::getline(in, raw)) {
    // The cut comes before trimming, so leading blanks count towards the 2047 characters.
    if (raw.size() > 2047) raw.resize(2047);
    const std::string line = TrimStdString(raw);
    if (IsSectionLine(line)) {
      sections.emplace_back(line);
      open = true;
    } else if (open) {
      sections.back().ParseAttributeLine(line);
    }
  }
  return sections;
}

bool SmartDefinitionFile::LoadLocked() {
  std::ifstream in(path_);
  if (!in) return false;
  sections_ = ParseSmartDefinitions(in);
  // Set only once the file could be opened; a file without sections also counts as loaded.
  loaded_ = true;
  return true;
}

bool SmartDefinitionFile::GetAttributeName(const char* model, const char* firmware, uint8_t id, char* buffer,
                                           int size) {
  zb::MutexLock guard(lock_);
  if (!loaded_ && !LoadLocked()) return false;
  // Null must be replaced first, as std::string cannot be built from a null pointer.
  const std::string m = model ? model : "";
  const std::string f = firmware ? firmware : "";
  for (const SmartDefinitionSection& s : sections_) {
    // A matching section that lacks the id does not end the search, so a specific section may name
    // a few ids and leave the rest to a general one further down. File order decides between
    // sections that both have it.
    if (s.MatchesDevice(m, f) && s.GetAttributeName(id, buffer, size)) return true;
  }
  return false;
}

const char* BuiltinSmartAttributeName(uint8_t id) {
  for (const BuiltinName& b : kBuiltin) {
    if (b.id == id) return b.name;
  }
  return nullptr;
}

bool GetSmartAttributeName(const char* model, const char* firmware, uint8_t id, char* buffer, int size) {
  // Returning here also avoids loading the definition file when there is nowhere to write.
  if (!buffer || size <= 0) return true;
  if (SmartDefinitionFile::Instance().GetAttributeName(model, firmware, id, buffer, size)) return true;
  const char* builtin = BuiltinSmartAttributeName(id);
  CopyCut(builtin ? builtin : "Unknown Attribute", buffer, size);
  return true;
}

}  // namespace zb
