/*
 * Reads a disk's driver record into info and derives the display texts, status words and unplug
 * answer from that copy, so they are as old as the last Refresh. S.M.A.R.T. and IDENTIFY requests
 * bypass the copy and go to the driver as ATA pass-through commands. Surface-check samples take a
 * third path: SampleProgress fetches the current position through a reader function and adds it to
 * ring, from which the remaining time is estimated. The constructor loads ring from the shared
 * disk cache, and SaveProgressSamples must run before destruction to keep it.
 */
#include "server/model/physical_disk.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/folders.h"
#include "server/core/runtime/trim_blanks.h"
#include "server/model/ata_request.h"
#include "server/model/device_api.h"
#include "server/model/device_format.h"
#include "server/model/device_record.h"
#include "server/model/model_change_count.h"
#include "server/model/model_hooks.h"
#include "server/model/raid_array.h"
#include "server/model/raid_system.h"

namespace zb {

namespace {

// A record is 80 bytes of serial text followed by one flag byte at offset 80, with no separator
// between records; a nonzero flag marks the disk.
constexpr size_t kCheckRecordSize = 81;
constexpr size_t kCheckSerialSize = 80;

// The legacy bad-sector list: the last record whose serial text equals `serial` decides.
bool LegacyBadSectorMarked(const std::string& serial) {
  const std::string path = zb::platform::JoinPath(zb::platform::SystemDir(), "check.txt");
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::printf("Can't open file\n");
    return false;
  }
  bool marked = false;
  char record[kCheckRecordSize];
  // A last record shorter than 81 bytes makes the read fail, so it is ignored.
  while (file.read(record, sizeof record)) {
    // The serial may fill all 80 bytes without a NUL, so the length is bounded and the flag byte
    // never enters the text.
    std::string text(record, strnlen(record, kCheckSerialSize));
    if (text == serial) marked = record[kCheckSerialSize] != 0;
  }
  return marked;
}

// Undoes the byte order of ATA text, where the two characters of each 16-bit word are swapped: a
// field holding C2F0 gives 2C0F. The result ends at the first NUL, and the last byte of an odd
// width is dropped.
std::string SwappedPairs(const char* field, size_t width) {
  std::string out;
  for (size_t i = 0; i + 1 < width; i += 2) {
    out.push_back(field[i + 1]);
    out.push_back(field[i]);
  }
  return std::string(out.c_str(), strnlen(out.c_str(), width));
}

}  // namespace

PhysicalDisk::PhysicalDisk(RaidSystem* owner, uint32_t deviceId) : StorageDevice(owner, deviceId) {
  Refresh();
  // The emptying has to come before the load below, or the disk would take back old samples. While
  // the cache stays empty, further disks built under the same flag skip this step.
  if (root != nullptr && root->DiskCacheReset() && !SampleCacheEmpty(SampleCache::Disks)) {
    ClearDiskSampleCache();
    ring.Reset();
  }
  LoadProgressSamples();
}

PhysicalDisk::~PhysicalDisk() = default;

int PhysicalDisk::Refresh() {
  ModelChangeScope change;
  kind = kDeviceKindDisk;
  if (!idValid) {
    refreshed = true;
    devinfo::SetDiskFlags(info, devinfo::DiskFlags(info) | DiskFlag::Disabled);
    identifier = "Offline Disk";
    return 0;
  }
  if (DeviceApi::GetDeviceInfoV4(0, id, &info) != 0) return -1;
  if (devinfo::DiskFlags(info) & DiskFlag::Legacy) {
    // The driver call has just overwritten the flags, so the mark from the list is put back on
    // each refresh.
    if (LegacyBadSectorMarked(SerialTextOf(info))) {
      devinfo::SetDiskFlags(info, devinfo::DiskFlags(info) | DiskFlag::BadSector);
    }
  }
  if (devinfo::Kind(info) != kDeviceKindDisk) return -1;
  refreshed = true;
  is4kSector = devinfo::LogicalSectorSize(info) == 4096;
  FormatDeviceTypeText(devinfo::DeviceType(info), deviceTypeText);

  // The model field is trimmed in place; the driver may have filled all 40 bytes without a NUL,
  // so the text is taken through a terminated copy and written back NUL-padded.
  char model[devinfo::kModelWidth + 1] = {};
  std::memcpy(model, devinfo::ModelField(info), devinfo::kModelWidth);
  TrimBlanks(model);
  std::memset(devinfo::ModelField(info), 0, devinfo::kModelWidth);
  std::memcpy(devinfo::ModelField(info), model, std::strlen(model));
  modelText = model;

  FormatCapacity(devinfo::Capacity(info), capacityText);
  // A free-space figure that would read 0.00 GB (below 10,000,000 bytes) is taken as none.
  constexpr uint64_t kHundredthSectors = 10000000u / 512u + 1u;  // 19532 sectors reach 0.01 GB
  // A count of 19531 becomes 0 and 19532 stays. This runs before the formatting, so the texts and
  // the figures in info agree.
  if (devinfo::TotalFree(info) < kHundredthSectors) devinfo::SetTotalFree(info, 0);
  if (devinfo::LargestFree(info) < kHundredthSectors) devinfo::SetLargestFree(info, 0);
  FormatCapacity(devinfo::TotalFree(info), totalFreeText);
  FormatCapacity(devinfo::LargestFree(info), largestFreeText);
  FormatTransferMode(devinfo::TransferMode(info), transferModeText);

  serialText = SerialTextOf(info);
  // Kept without the serial suffix, because osName below may take the bare model.
  const std::string plainModel = modelText;
  if (root != nullptr && !root->IsPlainModel() && !serialText.empty()) modelText = modelText + "-" + serialText;

  FormatDeviceLocation(info, locationText, identifier);
  if (devinfo::OsTarget(info) != 255) {
    if (devinfo::DeviceType(info) == 3) {
      osName = plainModel;
    } else {
      FormatOsDiskName(devinfo::OsBus(info), devinfo::OsTarget(info), osName);
    }
  }
  firmwareText = SwappedPairs(devinfo::FirmwareField(info), devinfo::kFirmwareWidth);
  char sas[17] = {};
  const unsigned char* address = devinfo::SasAddress(info);
  // Each call writes two hex digits and a NUL that the next call overwrites; the last NUL lands in
  // sas[16], hence the 17 bytes.
  for (int i = 0; i < 8; ++i) std::snprintf(sas + 2 * i, 3, "%02x", address[i]);
  sasAddressText = sas;
  return 0;
}

bool PhysicalDisk::CanUnplug() {
  if (!idValid || root == nullptr || !root->HotRemoval()) return false;
  if (devinfo::DiskFlags(info) & DiskFlag::Disabled) return false;
  // Under the V1 interface the parent id is copied into array slot 0 of info, so that the one test
  // below serves both interfaces: a disk that belongs to an array cannot be unplugged.
  if (root->UsesInterfaceV1()) devinfo::SetDiskArrayId(info, 0, devinfo::ParentId(info));
  return !IsValidDeviceId(devinfo::DiskArrayId(info, 0));
}

void PhysicalDisk::Accept(DeviceVisitor* visitor) {
  if (visitor != nullptr) visitor->VisitDisk(this);
}

void PhysicalDisk::GetStatusText(std::string& text, uint32_t& mask, bool showCriticalMark) {
  text.clear();
  mask = 0;
  if (!idValid) {
    text = "Offline";
    return;
  }
  uint32_t flags = devinfo::DiskFlags(info);
  if (showCriticalMark && criticalMark) flags |= DiskFlag::Critical;
  FormatDiskStatusFlags(flags, text, mask);
}

int PhysicalDisk::SmartCommand(uint8_t features, bool readsData, unsigned char* out512) {
  NvlIdePassthroughRequest request = AtaSmartRequest(id, features, readsData);
  const int result = DeviceApi::IdePassThrough(0, &request);
  if (result != 0) return result;
  if (readsData && out512 != nullptr) std::memcpy(out512, request.data, 512);
  if (features == SmartFeature::ReturnStatus) return AtaSmartStatusGood(request) ? 0 : 1;
  return 0;
}

bool PhysicalDisk::EnableSmart() { return SmartCommand(SmartFeature::Enable, false, nullptr) == 0; }
bool PhysicalDisk::DisableSmart() { return SmartCommand(SmartFeature::Disable, false, nullptr) == 0; }
int PhysicalDisk::GetSmartStatus() { return SmartCommand(SmartFeature::ReturnStatus, false, nullptr); }
int PhysicalDisk::ReadSmartData(unsigned char* buffer512) { return SmartCommand(SmartFeature::ReadData, true, buffer512); }
int PhysicalDisk::ReadSmartThresholds(unsigned char* buffer512) {
  return SmartCommand(SmartFeature::ReadThresholds, true, buffer512);
}

// Tries the plain IDENTIFY first, then the packet-device form. When both fail, the caller gets the
// error of the second.
int PhysicalDisk::ReadIdentify(unsigned char* buffer512) {
  int result = -1;
  for (uint8_t command : {AtaCommand::IdentifyDevice, AtaCommand::IdentifyPacketDevice}) {
    NvlIdePassthroughRequest request = AtaIdentifyRequest(id, command);
    result = DeviceApi::IdePassThrough(0, &request);
    if (result == 0) {
      if (buffer512 != nullptr) std::memcpy(buffer512, request.data, 512);
      return 0;
    }
  }
  return result;
}

int PhysicalDisk::GetSmartState() {
  unsigned char identify[512];
  if (ReadIdentify(identify) != 0) return -2;
  // Deliberate: a disk whose model text holds "WD My Book" counts as without S.M.A.R.T., whatever
  // its IDENTIFY words say.
  if (modelText.find("WD My Book") != std::string::npos) return -1;
  return SmartStateOfIdentify(identify);
}

void PhysicalDisk::GetParentArrayName(std::string& out) {
  out.clear();
  const uint32_t parentId = devinfo::ParentId(info);
  if (!IsValidDeviceId(parentId)) return;
  // The arrays of the model were read with this disk: no driver call for each member on each page.
  if (const RaidArray* parent = root != nullptr ? root->FindArray(parentId) : nullptr) {
    out = devinfo::ArrayName(parent->info);
    return;
  }
  NvlDeviceInfoV4 parentInfo;
  std::memset(&parentInfo, 0, sizeof parentInfo);
  if (DeviceApi::GetDeviceInfoV4(0, parentId, &parentInfo) != 0) return;
  out = devinfo::ArrayName(parentInfo);
}

int PhysicalDisk::GetCheckProgress() {
  CheckProgressReader reader = GetCheckProgressReader();
  uint64_t next = 0, capacity = 0;
  // A capacity of 0 counts as no running check, which also keeps the division below from dividing
  // by zero.
  if (reader == nullptr || !reader(id, &next, &capacity) || capacity == 0) return -1;
  if (next > capacity) next = capacity;
  // The cap above keeps this within 0 to 20000: next at 250 with capacity at 1000 gives 5000.
  return static_cast<int>(static_cast<double>(next) * 20000.0 / static_cast<double>(capacity));
}

void PhysicalDisk::SampleProgress() {
  int p = GetCheckProgress();
  if (p < 0) {
    // Without a running check the old samples are dropped, so that no estimate carries over into
    // the next one.
    ring.Reset();
    return;
  }
  ring.Add(static_cast<uint32_t>(p), ProgressTickNow());
}

int PhysicalDisk::GetRemainingSeconds() { return ring.RemainingSeconds(20000); }
void PhysicalDisk::ResetProgressSamples() { ring.Reset(); }
void PhysicalDisk::LoadProgressSamples() { LoadSampleRecord(SampleCache::Disks, id, ring); }

void PhysicalDisk::SaveProgressSamples() {
  if (!idValid || !refreshed) return;
  StoreSampleRecord(SampleCache::Disks, id, ring);
}

}  // namespace zb
