#include "server/model/health/disk_health.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "nvlio/nvlio.h"
#include "platform/mutex.h"
#include "server/core/runtime/section_lock.h"
#include "server/core/runtime/server_state.h"
#include "server/events/log/event_log.h"
#include "server/model/device_api.h"
#include "server/model/device_record.h"
#include "server/model/health/ata_smart.h"
#include "server/model/health/scsi_health.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_system.h"

namespace zb {

namespace {

constexpr uint8_t kTapeDevice = 3;

struct DiskView {
  uint32_t id = 0;
  uint32_t flags = 0;
  std::string model;
  std::string identifier;
};

// One warning of the pass: its event type and text.
using Finding = std::pair<char, std::string>;

void Report(char type, const char* format, const DiskView& d, std::vector<Finding>* out) {
  char text[512];
  std::snprintf(text, sizeof text, format, d.model.c_str(), d.identifier.c_str());
  out->emplace_back(type, text);
}

// The warnings true at the last pass, so that the change pass logs a warning once when it appears
// (and again only after it went away), never at every pass.
struct KnownFindings {
  zb::Mutex lock;
  std::set<std::string> texts GUARDED_BY(lock);
  bool seeded GUARDED_BY(lock) = false;  // a pass has run: texts is what the disks showed then
};
KnownFindings& Known() {
  static KnownFindings* known = new KnownFindings;
  return *known;
}

void Log(const Finding& f) {
  LogEvent(f.first, f.second.c_str());
  ServerFlags::Set(ServerFlags::EventsToMail);
}

int ConfiguredThreshold() {
  const int threshold = ServerState.tempThreshold.load();
  return threshold < 0 ? 140 : threshold;
}

std::vector<Finding> CollectFindings(int thresholdF, bool runDeviceCheck, SectionLock* modelLock = nullptr);

// Logs `now` (all of it, or only what the last pass did not find) and remembers it. The first pass
// of a run (the start-up's full pass) seeds what is known; a change pass before any pass only seeds.
void LogFindings(const std::vector<Finding>& now, bool onlyNew) {
  std::vector<Finding> toLog;
  {
    KnownFindings& k = Known();
    zb::MutexLock hold(k.lock);
    std::set<std::string> texts;
    const bool logNew = !onlyNew || k.seeded;
    k.seeded = true;
    for (const Finding& f : now) {
      if (logNew && (!onlyNew || k.texts.count(f.second) == 0)) toLog.push_back(f);
      texts.insert(f.second);
    }
    k.texts = std::move(texts);
  }
  for (const Finding& f : toLog) Log(f);
}

}  // namespace

int CelsiusToFahrenheit(uint8_t celsius) { return celsius * 9 / 5 + 32; }

int EvaluateSmartBlocks(const uint8_t* data, const uint8_t* thresholds, int thresholdF) {
  bool has194 = false;
  for (int i = 0; i < kSmartEntries; ++i) {
    const SmartDataEntry e = SmartDataAt(data, i);
    if (e.id == 0) continue;
    if (e.id == 5) {
      if (e.value < SmartThresholdAt(thresholds, i).threshold) return 2;
    } else if (e.id == 194) {
      has194 = true;
      if (CelsiusToFahrenheit(e.raw[0]) >= thresholdF) return 1;
    }
  }
  if (has194) return 0;
  for (int i = 0; i < kSmartEntries; ++i) {
    const SmartDataEntry e = SmartDataAt(data, i);
    if (e.id == 190 && CelsiusToFahrenheit(e.raw[0]) >= thresholdF) return 1;
  }
  return 0;
}

int EvaluateSmartAttributes(uint32_t deviceId, int thresholdF) {
  RaidSystem* root = RaidSystem::GetInstance();
  PhysicalDisk* disk = root ? root->FindDisk(deviceId) : nullptr;
  if (!disk) return -1;
  uint8_t thresholds[512] = {}, data[512] = {};
  if (disk->ReadSmartThresholds(thresholds) != 0) return -1;
  if (disk->ReadSmartData(data) != 0) return -1;
  return EvaluateSmartBlocks(data, thresholds, thresholdF);
}

int CheckDeviceSmart(uint32_t deviceId) {
  NvlDeviceInfoV4 info;
  std::memset(&info, 0, sizeof info);
  if (DeviceApi::GetDeviceInfoV4(0, deviceId, &info) != 0) return -1;
  nvl_do_smart_per_device(deviceId);
  return 0;
}

void CheckDiskHealth() { CheckDiskHealthWithThreshold(ConfiguredThreshold()); }

void CheckDiskHealthWithThreshold(int thresholdF) { LogFindings(CollectFindings(thresholdF, true), false); }

void CheckDiskHealthChanges(SectionLock* modelLock) {
  LogFindings(CollectFindings(ConfiguredThreshold(), false, modelLock), true);
}

namespace {

std::vector<Finding> CollectFindings(int thresholdF, bool runDeviceCheck, SectionLock* modelLock) {
  std::vector<Finding> out;
  // The whole judgement runs under the lock that keeps the model from being replaced or refreshed
  // meanwhile (when the caller names one): the attribute checks read the model's disks too. The
  // logging, after this returns, takes that lock itself.
  std::optional<SectionLockGuard> hold;
  if (modelLock != nullptr) hold.emplace(modelLock);
  RaidSystem* root = RaidSystem::GetInstance();
  if (!root) return out;
  std::vector<DiskView> disks;
  std::vector<int> smartStates;
  for (int i = 0; i < root->DiskCount(); ++i) {
    PhysicalDisk* disk = root->GetDisk(i);
    if (!disk || disk->id == 0 || disk->info.disk.device_type == kTapeDevice) continue;
    DiskView v;
    v.id = disk->id;
    v.flags = disk->info.disk.flags;
    v.model = disk->modelText;
    v.identifier = disk->identifier;
    smartStates.push_back((v.flags & DiskFlag::Sas) ? 0 : disk->GetSmartState());
    disks.push_back(std::move(v));
  }
  for (size_t i = 0; i < disks.size(); ++i) {
    const DiskView& d = disks[i];
    if (d.flags & DiskFlag::Sas) {
      int ie = 0;
      {
        // The page list belongs to this disk: scan it under the same hold as the check.
        SectionLockGuard guard(&ScsiHealthLock());
        ScanScsiLogPages(d.id);
        uint8_t asc = 0, ascq = 0;
        ie = CheckScsiIeStatus(d.id, &asc, &ascq);
      }
      if (ie != 0) {
        Report('W', "Disk '%s' (Location: %s) is  about to fail (check IE fail). ", d, &out);
        continue;
      }
      uint8_t current = 0, reference = 0;
      GetScsiTemperature(d.id, &current, &reference);
      if (CelsiusToFahrenheit(current) > thresholdF) {
        Report('W', "Disk '%s' (Location: %s) temperature is higher than threshold.", d, &out);
      }
      continue;
    }
    if (smartStates[i] != 1) continue;
    if (runDeviceCheck) CheckDeviceSmart(d.id);
    const int verdict = EvaluateSmartAttributes(d.id, thresholdF);
    if (verdict == 2) {
      Report('E', "Disk '%s' (Location: %s) is  about to fail because of bad sector critical.", d, &out);
    } else if (verdict == 1) {
      Report('W', "Disk '%s' (Location: %s) temperature is higher than threshold.", d, &out);
    }
  }
  return out;
}

}  // namespace

}  // namespace zb
