/*
 * Sends S.M.A.R.T. and IDENTIFY commands to a SATA disk and turns the returned blocks into states
 * and a text table. A builder fills an IDE pass-through request, DeviceApi runs it, and the answer
 * is read back from that same request. The block reads share ReadBlock and the identify variants
 * share Identify, whose words feed the support and state tests. Only the disable also changes the
 * model, through its task list.
 */
#include "server/model/health/ata_smart.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "nvlio/nvlio.h"
#include "server/model/ata_request.h"
#include "server/model/device_api.h"
#include "server/model/raid_system.h"
#include "server/model/task_record.h"
#include "server/model/health/smart_names.h"

namespace zb {

namespace {

// Words are stored low byte first: bytes 0x34, 0x12 at 2 * w give 0x1234.
uint16_t Word(const uint8_t* data, int w) { return static_cast<uint16_t>(data[2 * w] | data[2 * w + 1] << 8); }

int ReadBlock(uint32_t deviceId, uint8_t features, uint8_t* buffer512) {
  NvlIdePassthroughRequest r = AtaSmartRequest(deviceId, features, true);
  const int result = DeviceApi::IdePassThrough(0, &r);
  if (result == 0 && buffer512) std::memcpy(buffer512, r.data, 512);
  return result;
}

int Identify(uint32_t deviceId, uint8_t* buffer512, bool cleanRetry) {
  NvlIdePassthroughRequest r = AtaIdentifyRequest(deviceId, AtaCommand::IdentifyDevice);
  int result = DeviceApi::IdePassThrough(0, &r);
  if (result != 0) {
    // The failed call may have altered the request. Rebuilding it drops such leftovers, while the
    // plain variant resends the same request with only the command replaced.
    if (cleanRetry) r = AtaIdentifyRequest(deviceId, AtaCommand::IdentifyPacketDevice);
    r.command = AtaCommand::IdentifyPacketDevice;
    result = DeviceApi::IdePassThrough(0, &r);
  }
  if (result == 0 && buffer512) std::memcpy(buffer512, r.data, 512);
  return result;
}

}  // namespace

SmartDataEntry SmartDataAt(const uint8_t* block, int i) {
  SmartDataEntry e;
  // Entry 3 starts at 2 + 12 * 3 = 38. The index is not checked, so callers must keep it below
  // kSmartEntries.
  std::memcpy(&e, block + kSmartEntryOffset + 12 * i, sizeof e);
  return e;
}

SmartThresholdEntry SmartThresholdAt(const uint8_t* block, int i) {
  SmartThresholdEntry e;
  std::memcpy(&e, block + kSmartEntryOffset + 12 * i, sizeof e);
  return e;
}

int AtaSmartEnable(uint32_t deviceId) {
  NvlIdePassthroughRequest r = AtaSmartRequest(deviceId, SmartFeature::Enable, false);
  return DeviceApi::IdePassThrough(0, &r);
}

int AtaSmartDisable(uint32_t deviceId) {
  if (RaidSystem* root = RaidSystem::GetInstance()) {
    // Walk the list from the start again after each deletion: the store moves later tasks forward,
    // so two neighbouring tasks of this disk are both removed.
    for (int n = 0; n < 4096;) {
      TaskRecord task;
      std::memset(&task, 0, sizeof task);
      // A non-zero result ends the walk. After a deletion n stays, because the next task has moved
      // into that index: matches at 2 and 3 both go at n = 2.
      if (root->GetTask(&task, n) != 0) break;
      if ((task.flags & TaskFlags::Smart) && task.deviceId == deviceId) {
        if (root->ChangeTask(&task, 2) != 0) ++n;  // not deleted: go on with the next
        continue;
      }
      ++n;
    }
  }
  NvlIdePassthroughRequest r = AtaSmartRequest(deviceId, SmartFeature::Disable, false);
  return DeviceApi::IdePassThrough(0, &r);
}

int AtaSmartReturnStatus(uint32_t deviceId) {
  NvlIdePassthroughRequest r = AtaSmartRequest(deviceId, SmartFeature::ReturnStatus, false);
  const int result = DeviceApi::IdePassThrough(0, &r);
  if (result != 0) return result;
  // The verdict is in the registers the command left in r, so the request just run must be the one
  // tested.
  return AtaSmartStatusGood(r) ? 0 : 1;
}

int AtaSmartReadData(uint32_t deviceId, uint8_t* buffer512) { return ReadBlock(deviceId, SmartFeature::ReadData, buffer512); }

int AtaSmartReadThresholds(uint32_t deviceId, uint8_t* buffer512) {
  return ReadBlock(deviceId, SmartFeature::ReadThresholds, buffer512);
}

int AtaIdentify(uint32_t deviceId, uint8_t* buffer512) { return Identify(deviceId, buffer512, false); }

int AtaIdentifyClean(uint8_t* buffer512, uint32_t deviceId) { return Identify(deviceId, buffer512, true); }

int AtaIsSmartSupported(uint32_t deviceId) {
  uint8_t id[512];
  if (AtaIdentify(deviceId, id) != 0) return 0;
  // Bits 15..14 of word 83 must read 01 before word 82 is believed: 0x7400 & 0xC000 is 0x4000 and
  // passes, while an unfilled 0x0000 or 0xFFFF fails.
  return (Word(id, 82) & 1) && (Word(id, 83) & 0xC000) == 0x4000 ? 1 : 0;
}

int AtaIsSmartEnabled(uint32_t deviceId) {
  uint8_t id[512];
  if (AtaIdentify(deviceId, id) != 0) return 0;
  return (Word(id, 85) & 1) && (Word(id, 87) & 0xC000) == 0x4000 ? 1 : 0;
}

int GetSmartState(uint32_t deviceId) {
  uint8_t id[512];
  if (AtaIdentifyClean(id, deviceId) != 0) return -2;
  return SmartStateOfIdentify(id);
}

void FormatSmartAttributes(uint32_t deviceId, std::string& out) {
  NvlDeviceInfoV4 info;
  std::memset(&info, 0, sizeof info);
  if (DeviceApi::GetDeviceInfoV4(0, deviceId, &info) != 0) {
    out += "Get device information error.\n";
    return;
  }
  char firmware[9] = {};
  // Each pair of firmware characters arrives swapped: ".1A0" becomes "1.0A". The ninth byte stays
  // zero and ends the string.
  for (int i = 0; i + 1 < 8; i += 2) {
    firmware[i] = static_cast<char>(info.disk.firmware[i + 1]);
    firmware[i + 1] = static_cast<char>(info.disk.firmware[i]);
  }
  char model[sizeof info.disk.model + 1] = {};
  std::memcpy(model, info.disk.model, sizeof info.disk.model);
  // The record pads the model with blanks; patterns in smart.def name the model without them.
  for (int i = static_cast<int>(sizeof info.disk.model) - 1; i >= 0 && (model[i] == ' ' || model[i] == '\0'); --i)
    model[i] = '\0';
  uint8_t data[512], thresholds[512];
  // Both blocks are read before a line is written, so a failure adds its error text alone and
  // never half a table.
  if (AtaSmartReadData(deviceId, data) != 0) {
    out += "Read data error!\n";
    return;
  }
  if (AtaSmartReadThresholds(deviceId, thresholds) != 0) {
    out += "Read data of thresholds error!\n";
    return;
  }
  for (int i = 0; i < kSmartEntries; ++i) {
    const SmartDataEntry e = SmartDataAt(data, i);
    if (e.id == 0) continue;
    const SmartThresholdEntry t = SmartThresholdAt(thresholds, i);
    char name[128];
    GetSmartAttributeName(model, firmware, e.id, name, sizeof name);
    char line[256];
    std::snprintf(line, sizeof line, "%-3X %-30s %-10d %-10d %-10d %s\n", e.id, name, t.threshold, e.value, e.worst,
                  e.value < t.threshold ? "BAD" : "OK");
    out += line;
  }
}

}  // namespace zb
