/*
 * Moves settings between ServerSettings records and their stores: the driver's connection
 * settings, two integer keys and the device library's alarm parameter. LoadServerSettings and
 * SaveServerSettings do the file work for the record and single-setting calls below them.
 * Connection values travel in a DriverServerSettings request whose requestMask selects reading or
 * writing, so a save fills the request by a read and then reuses it for the write. ServerState
 * stands in when the record cannot be loaded, and takes over a remote-access value that is being
 * saved.
 */
#include "server/core/runtime/server_settings.h"

#include <cstring>

#include "nvlio/nvlio.h"
#include "nvllink/nvllink.h"
#include "server/core/runtime/drvsvr_keys.h"
#include "server/core/runtime/file_mutexes.h"
#include "server/core/runtime/server_state.h"

namespace zb {

namespace {

constexpr const char* kAudibleAlarmKey = "Audible Alarm";
constexpr const char* kTempThresholdKey = "Hddtempthreshold";

// A settings request for this server's driver with the given request mask.
DriverServerSettings MakeRequest(uint32_t requestMask) {
  DriverServerSettings s;
  std::memset(&s, 0, sizeof s);
  CopyDriverName(s.driverName);
  s.requestMask = requestMask;
  return s;
}

// Zeroing first and copying at most one byte less than the field keeps the name terminated, even
// when it is cut.
void NameParameter(NvlControllerParameter* p, const char* name) {
  std::memset(p, 0, sizeof *p);
  std::strncpy(p->name, name, sizeof p->name - 1);
}

}  // namespace

int LoadServerSettings(ServerSettings* out) {
  if (out == nullptr) return -1;
  std::memset(out, 0, sizeof *out);
  DriverServerSettings s = MakeRequest(SERVER_SETTINGS_READ);
  if (SetDriversToServer(&s) == 0) return -1;
  out->webPort = static_cast<uint16_t>(s.systemPort);
  out->eventPort = static_cast<uint16_t>(s.eventPort);
  out->remoteAccess = (s.flags & SERVER_SETTINGS_NO_REMOTE) ? 0 : 1;
  out->audibleAlarm = ReadDrvSvrInt(kAudibleAlarmKey) == 0 ? 0 : 1;
  const int threshold = ReadDrvSvrInt(kTempThresholdKey);
  // The range is checked before narrowing to one byte: 300 would otherwise be stored as 44, but
  // gives 140 here, as does -1.
  out->tempThreshold = static_cast<uint8_t>(
      (threshold < 0 || threshold > 255) ? kDefaultTempThreshold : threshold);
  out->mask = kSettingsAll;
  return 0;
}

int SaveServerSettings(const ServerSettings* in) {
  if (in == nullptr) return -1;
  // The first matching key ends the call, so a mask of 0x30 writes the alarm alone and 0x3B never
  // reaches the ports.
  if (in->mask & kSettingsAudibleAlarm) return WriteDrvSvrInt(kAudibleAlarmKey, in->audibleAlarm);
  if (in->mask & kSettingsTempThreshold) return WriteDrvSvrInt(kTempThresholdKey, in->tempThreshold);

  // Held from the read through the write, so no other holder of this mutex can change the
  // connection values in between and have them overwritten with old ones.
  FileMutexGuard guard(kDrvSvrFileMutex);
  if (!guard.Owned()) return -1;
  DriverServerSettings s = MakeRequest(SERVER_SETTINGS_READ);
  const bool readOk = SetDriversToServer(&s) != 0;
  const bool ports = (in->mask & (kSettingsWebPort | kSettingsEventPort)) != 0;
  const bool bothPorts =
      (in->mask & (kSettingsWebPort | kSettingsEventPort)) == (kSettingsWebPort | kSettingsEventPort);
  // The port request writes both ports: a value the file could not supply would go out as 0.
  if (ports && !readOk && !bothPorts) return -1;

  // Only the operation bits start over; the values read stay in the request. With mask 0x01 and
  // web port 8080 after a good read, the event port just read goes out again beside 8080.
  s.requestMask = 0;
  if (in->mask & kSettingsWebPort) {
    s.requestMask |= SERVER_SETTINGS_WRITE_PORTS;
    s.systemPort = in->webPort;
  }
  if (in->mask & kSettingsEventPort) {
    s.requestMask |= SERVER_SETTINGS_WRITE_PORTS;
    s.eventPort = in->eventPort;
  }
  if (in->mask & kSettingsRemoteAccess) {
    s.requestMask |= SERVER_SETTINGS_WRITE_REMOTE;
    if (in->remoteAccess == 0) {
      s.flags |= SERVER_SETTINGS_NO_REMOTE;
    } else {
      s.flags &= ~SERVER_SETTINGS_NO_REMOTE;
    }
    ServerState.remoteAccess = in->remoteAccess;
  }
  if (s.requestMask == 0) return 0;  // nothing to write
  return SetDriversToServer(&s) == 1 ? 0 : -1;
}

int GetServerSettings(void* /*reserved*/, ServerSettings* out) {
  if (out == nullptr) return 0;
  // Loading goes to a local record because LoadServerSettings zeroes its target before it can
  // fail; the caller's other fields must survive that.
  ServerSettings loaded;
  if (LoadServerSettings(&loaded) == 0 && loaded.mask != 0) {
    *out = loaded;
    return 0;
  }
  out->webPort = ServerState.webPort.load();
  out->eventPort = ServerState.eventPort.load();
  out->remoteAccess = ServerState.remoteAccess.load() != 0 ? 1 : 0;
  return 0;
}

int SetServerSettings(void* /*reserved*/, const ServerSettings* in) {
  if (in == nullptr) return -1;
  ServerSettings copy;
  std::memset(&copy, 0, sizeof copy);
  copy.mask = in->mask;
  copy.webPort = in->webPort;
  copy.eventPort = in->eventPort;
  copy.remoteAccess = in->remoteAccess;
  copy.audibleAlarm = in->audibleAlarm;
  copy.tempThreshold = in->tempThreshold;
  return SaveServerSettings(&copy);
}

int GetAudibleAlarm(void* /*reserved*/) {
  NvlControllerParameter p;
  NameParameter(&p, kAudibleAlarmKey);
  p.state = 1;
  if (nvl_get_parameter(&p) == 0) return p.value;
  ServerSettings s;
  if (LoadServerSettings(&s) == 0) return s.audibleAlarm;
  return 1;
}

int SetAudibleAlarm(void* /*reserved*/, int value) {
  NvlControllerParameter p;
  NameParameter(&p, kAudibleAlarmKey);
  p.value = static_cast<uint8_t>(value);
  p.access = 2;
  p.state = 1;
  (void)SetControllerParameter(nullptr, &p);
  ServerSettings s;
  std::memset(&s, 0, sizeof s);
  s.mask = kSettingsAudibleAlarm;
  s.audibleAlarm = static_cast<uint8_t>(value);
  return SaveServerSettings(&s);
}

int GetTempThreshold(void* /*reserved*/) {
  ServerSettings s;
  if (LoadServerSettings(&s) != 0) return -1;
  return s.tempThreshold;
}

int SetTempThreshold(void* /*reserved*/, int value) {
  // Refused before the cast to one byte, which would turn 256 into 0.
  if (value < 0 || value > 255) return -1;
  ServerSettings s;
  std::memset(&s, 0, sizeof s);
  s.mask = kSettingsTempThreshold;
  s.tempThreshold = static_cast<uint8_t>(value);
  return SaveServerSettings(&s);
}

int SetControllerParameter(void* /*reserved*/, NvlControllerParameter* parameter) {
  if (parameter == nullptr) return -1;
  return nvl_set_parameter(parameter);
}

}  // namespace zb
