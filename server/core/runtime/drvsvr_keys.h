// The server's own keys in "DrvSvr.ini" next to the program: the section named after the current
// controller's product name ("Default Card" when that name cannot be read), with the keys
// "Audible Alarm", "Hddtempthreshold" and "EventLogPath".
//
// The file is only read or written when it already exists and can be opened for reading and
// writing; nothing here creates it. Reads take no lock; writes hold the named mutex
// "nvlzb_drvsvr_file_mutex" and go through the profile module (temporary file and rename).
// Every function may be called from any thread.
#pragma once

#include <string>

namespace zb {

// Size of the value buffers of ReadDrvSvrKey (259 characters and a terminating zero).
inline constexpr int kDrvSvrValueSize = 260;

// Section used when the controller's product name cannot be read.
inline constexpr const char* kDefaultCardSection = "Default Card";

// The path of "DrvSvr.ini" in the settings folder (platform ConnectionSettingsFile).
std::string DrvSvrIniPath();

// True when "DrvSvr.ini" exists and can be opened for reading and writing.
bool DrvSvrIniUsable();

// The name of the controller section: the product name of the controller at
// ServerState.controllerIndex, or "Default Card" when the device library cannot tell it (or the
// name is empty).
std::string ControllerSectionName();
// The same; *unknown (when given) tells whether the device library could not tell the controller
// (the driver is missing) so that "Default Card" stands in for a section not known yet.
std::string ControllerSectionName(bool* unknown);

// True when a section named after a controller (any section but "Default Card" and "Connection
// Options") holds a non-empty `key`.
bool ControllerSectionsHoldKey(const char* key);

// Reads `key` of the controller section into `out` (kDrvSvrValueSize bytes; the value is cut to
// 259 characters). Returns 0, or -1 when key or out is null, the file is missing or not usable,
// or the key is missing or empty (out is then left as it was).
int ReadDrvSvrKey(const char* key, char* out);

// Writes key=value in the controller section under the drvsvr mutex. Returns 0 when written; -1
// when key or value is null, the file is missing or not usable, or the write failed (a failure is
// reported, never hidden).
int WriteDrvSvrKey(const char* key, const char* value);

// The decimal value of the key (leading blanks and a sign allowed, reading stops at the first other
// character, no digits reads as 0); -1 when ReadDrvSvrKey fails.
int ReadDrvSvrInt(const char* key);

// Writes the value as decimal text ("%i") with WriteDrvSvrKey and answers its result.
int WriteDrvSvrInt(const char* key, int value);

}  // namespace zb
