/*
 * Translates between the words of web requests and the numbers the server works with. Constant
 * arrays hold the data, and the first lookup copies them into one shared set of maps that is
 * read-only from then on. Name, id and RAID lookups go through that set, while status words are
 * read straight from their array because their order matters.
 */
#include "server/core/runtime/request_vocabulary.h"

#include <array>
#include <map>

namespace zb {

namespace {

static_assert(std::size(kCgiNames) == 100, "the vocabulary has 100 names");

// Several texts share a number, for example "RAID 1/0", "Write Back" and "128K" are all 8, so a
// number alone does not lead back to its text.
struct RaidParam {
  const char* text;
  int value;
};

constexpr RaidParam kRaidParams[] = {
    {"JBOD(Volume)", 7},   {"RAID 0", 1},        {"RAID 1", 2},
    {"RAID 1/0", 8},       {"RAID 3", 5},        {"RAID 5", 3},
    {"RAID 5/0", 10},      {"RAID 6", 4},        {"Quick Init", 0},
    {"Keep Old Data", 128}, {"Foreground", 1},   {"Background", 2},
    {"Write Back", 8},     {"Write Through", 0}, {"Optimized", 8},
    {"Accelerated", 0},    {"No Build", 1},      {"Zero Build", 2},
    {"Scrub(build parity)", 4}, {"Create only", 0}, {"Create and duplicate", 1},
    {"2048K", 12},         {"1024K", 11},        {"512K", 10},
    {"256K", 9},           {"128K", 8},          {"64K", 7},
    {"32K", 6},            {"16K", 5},
};
static_assert(std::size(kRaidParams) == 29, "29 RAID parameter texts");

struct StatusWord {
  int bit;
  const char* word;
};

// In the order in which the words are produced.
constexpr StatusWord kStatusWords[] = {
    {0x4, "hd601"},  {0x8, "disable"},   {0x400, "trans"},  {0x800, "needtrans"},
    {0x10, "broken"}, {0x200, "init"},   {0x2, "uninit"},   {0x80, "build"},
    {0x40, "needbuild"}, {0x100, "verify"}, {0x1, "legacy"}, {0x20, "spare"},
    {0x1000, "unknown"}, {0x2000, "badsector"},
};

struct Tables {
  std::map<std::string, int> cgiIds;
  std::array<std::string, kCgiIdCount> cgiNames;
  std::map<std::string, int> raidParams;

  Tables() {
    for (const auto& n : kCgiNames) cgiIds.emplace(n.name, n.id);
    // Inverts the map into an array indexed by id. The index is unchecked, so every id in the
    // table must stay below kCgiIdCount. Ids without a name keep an empty string.
    for (const auto& [name, id] : cgiIds) cgiNames[static_cast<size_t>(id)] = name;
    for (const auto& p : kRaidParams) raidParams.emplace(p.text, p.value);
  }
};

// Built once, on the first call from any thread (the language makes that initialisation safe),
// and never destroyed, so threads still running at exit can read it.
const Tables& GetTables() {
  static const Tables* tables = new Tables();
  return *tables;
}

}  // namespace

void BuildCgiNameIndex() { (void)GetTables(); }

int GetCgiId(const std::string* name) {
  if (name == nullptr) return 0;
  return GetCgiId(*name);
}

int GetCgiId(const std::string& name) {
  const auto& ids = GetTables().cgiIds;
  const auto it = ids.find(name);
  // 0 can stand for "not found" because no name in the table has that id.
  return it == ids.end() ? 0 : it->second;
}

std::string GetCgiName(int id) {
  if (id < 0 || id >= kCgiIdCount) return std::string();
  return GetTables().cgiNames[static_cast<size_t>(id)];
}

bool LookupRaidParam(const std::string* text, int* value) {
  if (text == nullptr || value == nullptr) return false;
  const auto& params = GetTables().raidParams;
  const auto it = params.find(*text);
  if (it == params.end()) return false;
  *value = it->second;
  return true;
}

void GetStatusWords(int flags, std::vector<std::string>* words) {
  if (words == nullptr) return;
  // Walks the table, not the bits, so words come in table order: flags 0x6 give "hd601" (0x4)
  // before "uninit" (0x2). Words already in the vector stay in front.
  for (const auto& w : kStatusWords) {
    if (flags & w.bit) words->emplace_back(w.word);
  }
}

}  // namespace zb
