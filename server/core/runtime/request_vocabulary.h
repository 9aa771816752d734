// The web GUI's request vocabulary: the cgi page names and `func` values with their ids, the RAID
// parameter texts of the array forms with the numbers the storage model expects, and the status
// words of a disk's or an array's status flag word.
//
// The tables are fixed at build time and built into their maps once (on first use, thread-safe);
// after that they are only read, so every function here may be called from any thread. Nothing
// here fails except as each function states.
#pragma once

#include <string>
#include <vector>

namespace zb {

// Number of slots of the cgi name index: ids 0 to 105.
inline constexpr int kCgiIdCount = 106;

// Ids of the names the web front itself tests (GetCgiId of "login.cgi", "Auth", ...).
inline constexpr int kCgiLogin = 1;          // "login.cgi"
inline constexpr int kFuncAuth = 2;          // "Auth"
inline constexpr int kFuncLogout = 3;        // "Logout"
inline constexpr int kFuncGetEvent = 6;      // "GetEvent"
inline constexpr int kCgiGlobal = 8;         // "global.cgi"
inline constexpr int kFuncUnplugDisk = 21;   // "UnplugDisk"
inline constexpr int kFuncUnplugArray = 38;  // "UnplugArray"
inline constexpr int kCgiAjaxGetEvent = 97;  // "ajaxgetevent.cgi"
inline constexpr int kCgiSendDiagMail = 104;  // "senddiagmail.cgi"
inline constexpr int kCgiTray = 105;         // "tray.cgi"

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
