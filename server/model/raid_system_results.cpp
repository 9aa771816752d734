// RaidSystem's operation results and events: thin calls into operation_results.h.
#include <cstdarg>
#include <string>

#include "server/core/runtime/device_reads.h"
#include "server/events/log/event_log.h"
#include "server/model/operation_results.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_array.h"
#include "server/model/raid_system.h"
#include "server/model/storage_device.h"

namespace zb {

void RaidSystem::SetResultText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatResultText(this, format, args);
  va_end(args);
}

// An event a page posts while it is built under the web front's locks, to be built again once its
// device waits were made, is posted only for the build that is kept (device_reads.h).
int RaidSystem::PostEvent(uint8_t controller, char type, const char* text) {
  if (text != nullptr &&
      HoldPageEffect([controller, type, kept = std::string(text)] { PostEventRecord(controller, type, kept.c_str()); })) {
    return 0;
  }
  return PostEventRecord(controller, type, text);
}

int RaidSystem::PostNotification(uint8_t controller, char type, const char* text) {
  if (text != nullptr && HoldPageEffect([controller, type, kept = std::string(text)] {
        PostNotificationRecord(controller, type, kept.c_str());
      })) {
    return 0;
  }
  return PostNotificationRecord(controller, type, text);
}

void RaidSystem::OnEventRecord(const EventRecord* record) { HandleEventRecord(this, record); }

void RaidSystem::Rescan() { RescanModel(this); }

int RaidSystem::SendNullDeviceSettings() { return SendNullDeviceSettingsRecord(); }

bool RaidSystem::GetSystemConfig(ServerSettings* out) { return GetSystemConfigOf(this, out); }

bool RaidSystem::SetSystemConfig(const ServerSettings* in) { return SetSystemConfigOf(this, in); }

int RaidSystem::ClearEventLog() { return ClearEventLogOf(this); }

int RaidSystem::GetEvent(EventRecord* out, int n) { return ReadEvent(0, out, n); }

int RaidSystem::GetNotification(NotificationRecord* out, int n) { return ReadNotification(0, out, n); }

void RaidSystem::SampleArrayProgress() {
  SamplingScope scope(this);
  for (StorageDevice* device : arrays) {
    if (device != nullptr && device->kind == kDeviceKindArray) static_cast<RaidArray*>(device)->SampleProgress();
  }
}

void RaidSystem::SampleDiskProgress() {
  SamplingScope scope(this);
  for (PhysicalDisk* disk : disks) {
    if (disk != nullptr) disk->SampleProgress();
  }
}

}  // namespace zb
