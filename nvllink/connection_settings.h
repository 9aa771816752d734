// The section "Connection Options" of "DrvSvr.ini": the ports of the driver records, the settings
// request of zbnode, the five connection options, and the installer's initialisation.
//
// Every function takes the file's path, so that tests can point it at a temporary file; the exports
// pass GetDrvSvrIniPath(). All reads and writes go through the profile module (each write a
// temporary file renamed into place), and each function runs as one pass under the machine-wide
// named mutex "nvlzb_drvsvr_file_mutex" (recursive for its thread), so that a read followed by a
// write-back never undoes another process's change. When the mutex cannot be had the pass still
// runs (each single write stays atomic). All functions are thread-safe.
#pragma once

#include <optional>
#include <string>

#include "nvllink/nvllink.h"

namespace nvllink {

constexpr const char* kDrvSvrFileName = "DrvSvr.ini";
constexpr const char* kConnectionSection = "Connection Options";
constexpr const char* kDrvSvrMutexName = "nvlzb_drvsvr_file_mutex";
constexpr int kDefaultSystemPort = 7402;

constexpr const char* kKeyStartServer = "Start Server";
constexpr const char* kKeySystemPort = "System Port";
constexpr const char* kKeyCurrentSystemPort = "Current System Port";
constexpr const char* kKeyEventPort = "Event Port";
constexpr const char* kKeyRemoteAccess = "Remote Access";
constexpr const char* kKeyHttpSsl = "Http SSL";
constexpr const char* kKeyCurrentHttpSsl = "Current Http SSL";
constexpr const char* kKeyUserAuth = "User Auth";
constexpr const char* kKeyOptionsConfigured = "Connection Options Configured";

// "DrvSvr.ini" in the settings folder of the calling process; found once and kept.
const std::string& GetDrvSvrIniPath();

// A number as the file holds it: leading blanks and one sign allowed, digits up to the first other
// character, 0 without digits; saturated to the int range.
int ParseProfileNumber(const std::string& text);

// The value of a port key: nothing when the key is missing or its value is outside 1..65535.
std::optional<int> ReadPortKey(const std::string& path, const char* key);

// The "DrvSvr.ini" step after the records are filled: the ports and "Start Server" of the present
// records from the file (created empty when missing), defaults for what is missing, and the four
// keys written back.
void ApplyDrvSvrSettings(const std::string& path, DriverRecord* records, int count);

// SetDriversToServer on the file at `path` (see nvllink.h).
int SetDriversToServerAt(const std::string& path, DriverServerSettings* settings);

// GetConnectionOption on the file at `path` (see nvllink.h).
void GetConnectionOptionAt(const std::string& path, ConnectionOptions* out);

// SetConnectionOption on the file at `path` (see nvllink.h).
int SetConnectionOptionAt(const std::string& path, const ConnectionOptions* options);

// At the server's start, once it listens: "Current System Port" = the port it listens on (so the
// local clients reach this server, whatever port it was started on), and "Remote Access" = the
// running server's choice when the file lacks the key (its readers need it). 1 when written, 0
// for a port outside 1..65535 or a failed write. Under the file's mutex.
int RecordServerStartAt(const std::string& path, int port, int remoteAccess);

// Writes "Remote Access", "Http SSL", "Current Http SSL", "User Auth" and "Connection Options
// Configured" in that order ("1" for a non-zero byte). Answers 1 when all five succeeded, else 0.
int WriteConnectionOptions(const std::string& path, const ConnectionOptions& options);

// InitServiceConfig (see nvllink.h).
int InitServiceConfigAt(const char* path, const char* portText, int remoteAccess, int userAuth,
                        int secureHttp);

}  // namespace nvllink
