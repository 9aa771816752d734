// The server's settings: the connection settings of DrvSvr.ini's "Connection Options" (through
// NvlLink's SetDriversToServer), its own keys in the controller section ("Audible Alarm",
// "Hddtempthreshold"), and the controller parameter "Audible Alarm".
//
// Nothing is cached: every call reads the file anew. Writes to DrvSvr.ini hold the named mutex
// "nvlzb_drvsvr_file_mutex". Every function may be called from any thread. The first argument of
// the operations marked "reserved" is ignored (callers pass 0).
#pragma once

#include <cstddef>
#include <cstdint>

struct NvlControllerParameter;

namespace zb {

// ServerSettings.mask bits.
inline constexpr uint32_t kSettingsWebPort = 0x01;
inline constexpr uint32_t kSettingsEventPort = 0x02;
inline constexpr uint32_t kSettingsRemoteAccess = 0x08;
inline constexpr uint32_t kSettingsAudibleAlarm = 0x10;
inline constexpr uint32_t kSettingsTempThreshold = 0x20;
inline constexpr uint32_t kSettingsAll = 0x3B;

// Default "Hddtempthreshold", degrees Fahrenheit.
inline constexpr int kDefaultTempThreshold = 140;

// The settings record exchanged with the system-settings operations.
#pragma pack(push, 1)
struct ServerSettings {
  uint32_t mask;          // which fields are valid or to be written (kSettings* bits)
  uint16_t webPort;       // "System Port"
  uint16_t eventPort;     // "Event Port"
  uint8_t reserved;       // not used
  uint8_t remoteAccess;   // 1 remote access on
  uint8_t audibleAlarm;   // 1 alarm on
  uint8_t tempThreshold;  // degrees Fahrenheit
};
#pragma pack(pop)
static_assert(sizeof(ServerSettings) == 12, "ServerSettings layout");
static_assert(offsetof(ServerSettings, webPort) == 4, "ServerSettings layout");
static_assert(offsetof(ServerSettings, eventPort) == 6, "ServerSettings layout");
static_assert(offsetof(ServerSettings, remoteAccess) == 9, "ServerSettings layout");
static_assert(offsetof(ServerSettings, audibleAlarm) == 10, "ServerSettings layout");
static_assert(offsetof(ServerSettings, tempThreshold) == 11, "ServerSettings layout");

// Reads every field (mask = 0x3B) from the file. 0, or -1 when "Connection Options" lacks "System
// Port" or "Event Port" (the record is then zero); a missing "Remote Access" reads as on and a
// missing "Current System Port" as the system port.
// A missing or unreadable "Audible Alarm" counts as on; a missing "Hddtempthreshold", or one
// outside 0 to 255, as 140.
int LoadServerSettings(ServerSettings* out);

// Writes the fields the mask names: with 0x10 only "Audible Alarm"; else with 0x20 only
// "Hddtempthreshold"; else the ports (0x01, 0x02) and remote access (0x08) of "Connection
// Options", the other connection values kept as read (remote access also goes to ServerState).
// A port value the file could not supply is never written as 0: when the current connection
// settings cannot be read, a port request needs both 0x01 and 0x02. 0 written, -1 otherwise.
int SaveServerSettings(const ServerSettings* in);

// LoadServerSettings; on success with a non-zero mask the whole record is copied out, otherwise
// only webPort, eventPort and remoteAccess are filled from ServerState (the rest of *out stays).
// Returns 0.
int GetServerSettings(void* reserved, ServerSettings* out);

// Copies *in into a zeroed record and answers SaveServerSettings of it (-1 for a null in).
int SetServerSettings(void* reserved, const ServerSettings* in);

// The controller parameter "Audible Alarm" (its value byte); when it cannot be read, audibleAlarm
// of LoadServerSettings; when that fails too, 1.
int GetAudibleAlarm(void* reserved);

// Sends the controller parameter "Audible Alarm" = value (its result is not used), then writes
// "Audible Alarm" to the controller section; answers that write's result.
int SetAudibleAlarm(void* reserved, int value);

// tempThreshold of LoadServerSettings, or -1 when that fails.
int GetTempThreshold(void* reserved);

// Writes "Hddtempthreshold" = value. A value outside 0 to 255 does not fit the setting and is
// refused with -1 (nothing written).
int SetTempThreshold(void* reserved, int value);

// The device library's answer of nvl_set_parameter for the record (-1 for a null record).
int SetControllerParameter(void* reserved, NvlControllerParameter* parameter);

}  // namespace zb
