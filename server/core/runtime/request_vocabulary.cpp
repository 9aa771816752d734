#include "server/core/runtime/request_vocabulary.h"

#include <array>
#include <map>

namespace zb {

namespace {

struct CgiName {
  const char* name;
  int id;
};

// The 100 cgi page names and func values. Ids 0, 85, 86, 88, 94 and 95 have no name.
constexpr CgiName kCgiNames[] = {
    {"login.cgi", 1},          {"Auth", 2},
    {"Logout", 3},             {"Switch.cgi", 4},
    {"event.cgi", 5},          {"GetEvent", 6},
    {"ClearEvent", 7},         {"global.cgi", 8},
    {"devman.cgi", 9},         {"graphic.cgi", 10},
    {"ShowInitDisks", 11},     {"InitDisks", 12},
    {"ChangeReadAhead", 13},   {"ChangeWriteCache", 14},
    {"ChangeTCQ", 15},         {"ChangeNCQ", 16},
    {"LEDOn", 17},             {"LEDOff", 18},
    {"UpgradeFirmware", 19},   {"UpgradevzFirmware", 20},
    {"UnplugDisk", 21},        {"ChkStart", 22},
    {"ChkStop", 23},           {"ChkRfresh", 24},
    {"arrman.cgi", 25},        {"ShowCreate", 26},
    {"ShowCreateACache", 27},  {"ShowTransform", 28},
    {"ShowCache", 29},         {"ShowAddDisk", 30},
    {"CreateArray", 31},       {"CreateArrayCache", 32},
    {"CreateTransform", 33},   {"CreateCache", 34},
    {"Delete", 35},            {"Rename", 36},
    {"AddDiskToArray", 37},    {"UnplugArray", 38},
    {"OnlineArray", 39},       {"CreateCC", 40},
    {"DelCC", 41},             {"Verify", 42},
    {"Reenable", 43},          {"Initialize", 44},
    {"ChangeMargin", 45},      {"Rebuild", 46},
    {"ContinueTransform", 47}, {"Stop", 48},
    {"Rescan", 49},            {"BeeperMute", 50},
    {"Refresh", 51},           {"getproc", 52},
    {"ChangeCachePolicy", 53}, {"spareman.cgi", 54},
    {"SwitchSpare", 55},       {"setting.cgi", 56},
    {"SetAlarm", 57},          {"SetEventLogPath", 58},
    {"SetRebuildPriority", 59}, {"SetMAID", 60},
    {"SetPort", 61},           {"SetPassword", 62},
    {"UpdateFW", 63},          {"UpdateMes", 64},
    {"SetPrivilege", 65},      {"AddUser", 66},
    {"DeleteUser", 67},        {"SetSmtp", 68},
    {"AddRecipient", 69},      {"DeleteRecipient", 70},
    {"SetSAFTE", 71},          {"SetAutorebuild", 72},
    {"SetAutoLogin", 73},      {"SetConOnErr", 74},
    {"SetThreshold", 75},      {"SetSys", 76},
    {"SetSecurity", 77},       {"ShowEnc", 78},
    {"ShowEmail", 79},         {"ShowSecurity", 80},
    {"ShowSystem", 81},        {"task.cgi", 82},
    {"AddTask", 83},           {"DeleteTask", 84},
    {"bayctl.cgi", 87},        {"dqm.cgi", 89},
    {"recman.cgi", 90},        {"Recover", 91},
    {"Backup", 92},            {"Clear", 93},
    {"setvz2960", 96},         {"ajaxgetevent.cgi", 97},
    {"cli.cgi", 98},           {"Sendcmd", 99},
    {"checkdisktime.cgi", 100}, {"staggeredspinup.cgi", 101},
    {"spinupenable", 102},     {"spinupdisable", 103},
    {"senddiagmail.cgi", 104}, {"tray.cgi", 105},
};
static_assert(std::size(kCgiNames) == 100, "the vocabulary has 100 names");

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
  for (const auto& w : kStatusWords) {
    if (flags & w.bit) words->emplace_back(w.word);
  }
}

}  // namespace zb
