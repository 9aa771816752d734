// The web GUI's request vocabulary: the cgi page names and `func` values with their ids, the RAID
// parameter texts of the array forms with the numbers the storage model expects, and the status
// words of a disk's or an array's status flag word.
//
// The tables are fixed at build time and built into their maps once (on first use, thread-safe);
// after that they are only read, so every function here may be called from any thread. Nothing
// here fails except as each function states.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zb {

// Number of slots of the cgi name index: ids 0 to 105.
inline constexpr int kCgiIdCount = 106;

// The one request-id table: every cgi page name and func value with its id.
struct CgiName {
  const char* name;
  int id;
};

// The 100 cgi page names and func values. Ids 0, 85, 86, 88, 94 and 95 have no name.
inline constexpr CgiName kCgiNames[] = {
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

// The id of `name` in the table, worked out by the compiler: a name that is not in the table does
// not compile. Every id the code names is written this way, so none can differ from the table.
consteval int CgiIdOf(std::string_view name) {
  for (const CgiName& n : kCgiNames) {
    if (name == n.name) return n.id;
  }
  throw "not a name of the request-id table";  // reached only at compile time: the build fails
}

// Ids that the web front and more than one page family name.
inline constexpr int kCgiLogin = CgiIdOf("login.cgi");
inline constexpr int kFuncAuth = CgiIdOf("Auth");
inline constexpr int kFuncLogout = CgiIdOf("Logout");
inline constexpr int kFuncGetEvent = CgiIdOf("GetEvent");
inline constexpr int kCgiGlobal = CgiIdOf("global.cgi");
inline constexpr int kCgiDevman = CgiIdOf("devman.cgi");
inline constexpr int kFuncUnplugDisk = CgiIdOf("UnplugDisk");
inline constexpr int kCgiArrman = CgiIdOf("arrman.cgi");
inline constexpr int kFuncUnplugArray = CgiIdOf("UnplugArray");
inline constexpr int kFuncSetSmtp = CgiIdOf("SetSmtp");
inline constexpr int kFuncAddRecipient = CgiIdOf("AddRecipient");
inline constexpr int kFuncDeleteRecipient = CgiIdOf("DeleteRecipient");
inline constexpr int kCgiDqm = CgiIdOf("dqm.cgi");
inline constexpr int kCgiAjaxGetEvent = CgiIdOf("ajaxgetevent.cgi");
inline constexpr int kCgiSendDiagMail = CgiIdOf("senddiagmail.cgi");
inline constexpr int kCgiTray = CgiIdOf("tray.cgi");

// The id of a cgi page name or func name; 0 when `name` is null or not in the table. The match is
// exact and case-sensitive over the whole text.
int GetCgiId(const std::string* name);
int GetCgiId(const std::string& name);

// The name of cgi id `id` (a copy); empty for the ids without a name and for any id outside
// 0 to 105.
std::string GetCgiName(int id);

// Fills the cgi name index from the name map. Later calls do nothing. GetCgiId and GetCgiName
// call it themselves; calling it at start-up only moves the work earlier.
void BuildCgiNameIndex();

// Looks a RAID parameter text up (exact, case-sensitive). Found: *value = its number, true.
// Not found (or a null argument): false and *value untouched.
bool LookupRaidParam(const std::string* text, int* value);

// Appends to *words, in the status-word table's order, the word of every bit set in `flags`;
// bits outside the table add nothing. A null `words` does nothing.
void GetStatusWords(int flags, std::vector<std::string>* words);

}  // namespace zb
