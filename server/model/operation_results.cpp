#include "server/model/operation_results.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <strings.h>
#include <vector>

#include "server/core/runtime/driver_table.h"
#include "server/core/runtime/server_settings.h"
#include "server/core/runtime/server_state.h"
#include "server/events/log/event_log.h"
#include "server/events/log/event_record.h"
#include "server/model/device_api.h"
#include "server/model/device_record.h"
#include "server/model/event_ring_posters.h"
#include "server/model/raid_system.h"

namespace zb {

namespace {

constexpr uint32_t kNotificationLengthExtra = 69;

bool WebGuiRunning() { return ServerState.webServer.load() != nullptr; }

}  // namespace

void FormatResultText(RaidSystem* root, const char* format, va_list args) {
  if (root == nullptr) return;
  char buffer[kMaxResultText + 1];
  buffer[0] = '\0';
  if (format != nullptr && *format != '\0') std::vsnprintf(buffer, sizeof buffer, format, args);
  root->resultMessage.assign(buffer);
}

int PostEventRecord(uint8_t controller, char type, const char* text) {
  EventRecord record;
  std::memset(&record, 0, sizeof record);
  record.type = type;
  record.controller = controller;
  if (text != nullptr) std::snprintf(record.text, sizeof record.text, "%s", text);
  // A failed append is printed on the console by the log itself; the caller gets -1, and the
  // event still reaches the ring so that it is not lost from view.
  const int appended = AppendEvent(0, &record);
  if (WebGuiRunning()) PostToRecentEventRing(&record);
  return appended;
}

int PostNotificationRecord(uint8_t controller, char type, const char* text) {
  // 4,165 bytes: kept off the stack of the deep call chains that post.
  auto record = std::make_unique<NotificationRecord>();
  std::memset(record.get(), 0, sizeof *record);
  record->type = type;
  record->controller = controller;
  const size_t length = text != nullptr ? strnlen(text, kNotificationTextSize) : 0;
  if (length != 0) std::memcpy(record->text, text, length);
  record->length = static_cast<uint32_t>(length) + kNotificationLengthExtra;
  record->terminator = 0;
  const int appended = AppendNotification(0, record.get());
  if (WebGuiRunning()) PostToNotificationRing(record.get());
  return appended;
}

void HandleEventRecord(RaidSystem* root, const EventRecord* record) {
  if (root == nullptr || record == nullptr) return;
  if ((record->flags & kEventRescanHint) != 0 && record->controller != 0) {
    NvlControllerInfoV2 info;
    std::memset(&info, 0, sizeof info);
    if (DeviceApi::GetControllerInfoV2(0, record->controller - 1, &info) == 0) {
      // Deliberate: only a controller whose product name holds the model number "4682" gets a full
      // rescan for this hint (the model is rebuilt from the driver); every other one only refreshes.
      if (ctrlinfo::ProductName(info).find("4682") != std::string::npos) {
        RescanModel(root);
      } else {
        root->Refresh();
      }
      return;
    }
  }
  root->Refresh();
}

int SendNullDeviceSettingsRecord() {
  NvlDeviceSettings settings;
  std::memset(&settings, 0, sizeof settings);
  return DeviceApi::SetDeviceInfoV2(0, 0, &settings);
}

void RescanModel(RaidSystem* root) {
  if (root == nullptr) return;
  SendNullDeviceSettingsRecord();
  DeviceApi::RescanDevices(0);
  root->arrayCacheReset = true;
  root->diskCacheReset = true;
  root->Refresh();
  root->arrayCacheReset = false;
  root->diskCacheReset = false;
}

bool GetSystemConfigOf(RaidSystem* root, ServerSettings* out) {
  if (GetServerSettings(nullptr, out) != 0) {
    if (root != nullptr) root->SetResultText("%s", "Failed to get system configuration.");
    return false;
  }
  return true;
}

namespace {

// True when a port the settings would store is used by the server of another driver: a row of
// the driver table in use whose driver name differs from this server's.
bool PortOfAnotherDriver(const ServerSettings& in) {
  std::vector<int> wanted;
  if (in.mask & kSettingsWebPort) wanted.push_back(in.webPort);
  if (in.mask & kSettingsEventPort) wanted.push_back(in.eventPort);
  if (wanted.empty()) return false;
  char own[36];
  CopyDriverName(own);
  for (const DriverRecord& r : DriverTable) {
    if (r.flags == 0) continue;
    if (strncasecmp(r.driverName, own, sizeof r.driverName) == 0) continue;
    for (int port : wanted)
      if (port != 0 && (port == r.systemPort || port == r.currentSystemPort || port == r.eventPort)) return true;
  }
  return false;
}

}  // namespace

bool SetSystemConfigOf(RaidSystem* root, const ServerSettings* in) {
  if (in != nullptr && PortOfAnotherDriver(*in)) {
    if (root != nullptr) root->SetResultText("%s", "Port number conflicts with another NVL Driver's.");
    return false;
  }
  const bool ok = SetServerSettings(nullptr, in) == 0;
  if (root != nullptr) {
    root->SetResultText("%s", ok ? "System configuration changed, but it will not take effect until you restart "
                                   "its Web RAID Management Service."
                                 : "Failed to set system configuration.");
  }
  return ok;
}

int ClearEventLogOf(RaidSystem* root) {
  const int result = DeleteEventLog(0);
  if (result != 0 && root != nullptr) root->SetResultText("%s", "Failed to clear event log!");
  return result;
}

}  // namespace zb
