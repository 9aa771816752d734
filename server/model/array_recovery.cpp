#include "server/model/array_recovery.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "server/core/runtime/data_paths.h"
#include "server/model/device_api.h"
#include "server/model/device_format.h"
#include "server/model/device_record.h"
#include "server/model/raid_array.h"
#include "server/model/storage_device.h"

ArrayRecoveryRecord FlashRecordMirror[kFlashRecordSlots];
ArrayRecoveryRecord RecoveryTable[kRecoveryTableSlots];
int RecoveryLastIndex = -1;

namespace {

// The area position kept by the last backup: the values read at the pseudo offsets -3 and -2.
uint32_t areaBase = 0;
uint32_t areaEnd = 0;

// Controllers whose full area has been reported; cleared when a record is stored there again.
std::set<int>& ReportedFull() {
  static std::set<int>* reported = new std::set<int>;
  return *reported;
}

std::atomic<RecoveryClock> recoveryClock{nullptr};

// Product-series numbers whose controllers keep recovery records whatever their capabilities say.
constexpr int kRecoverySeries[8] = {23, 27, 28, 36, 38, 46, 58, 7};

bool ValidAreaValue(uint32_t v) { return v != 0 && v != 0xFFFFFFFFu; }

// The area's flash offset from the kept position; false when there is none.
bool AreaOffset(int* offset) {
  if (!ValidAreaValue(areaBase) || !ValidAreaValue(areaEnd) || areaEnd < areaBase) return false;
  const uint32_t value = areaEnd - areaBase;
  if (value > static_cast<uint32_t>(INT32_MAX - kFlashConfigAreaSize)) return false;
  *offset = static_cast<int>(value);
  return true;
}

uint32_t LocalTimeNow() {
  RecoveryClock clock = recoveryClock.load();
  if (clock != nullptr) return clock();
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return PackRecoveryTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                          local.tm_sec);
}

// An ordering key of a packed time: year, month, day, hour, minute, second.
uint64_t TimeKey(uint32_t t) {
  const uint64_t second = t & 0x3F, minute = (t >> 6) & 0x3F, month = (t >> 12) & 0xF, hour = (t >> 16) & 0x3F,
                 day = (t >> 22) & 0x1F, year = (t >> 27) & 0x1F;
  return ((((year * 16 + month) * 32 + day) * 64 + hour) * 64 + minute) * 64 + second;
}

void CopyText(char* field, size_t width, const std::string& text) {
  std::memset(field, 0, width);
  std::memcpy(field, text.data(), std::min(text.size(), width - 1));
}

std::string FieldText(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

bool ReadRecord(uint32_t id, NvlDeviceInfoV4& info) {
  std::memset(&info, 0, sizeof info);
  return IsValidDeviceId(id) && DeviceApi::GetDeviceInfoV4(0, id, &info) == 0;
}

int ControllerOfDisk(uint32_t diskId) {
  NvlDeviceInfoV4 info;
  if (!ReadRecord(diskId, info)) return -1;
  return devinfo::ControllerIndex(info);
}

// Builds the record of an array object (without its creation time). Returns the controller of its
// members, -1 when none can be told.
int BuildRecord(const RaidArray& array, ArrayRecoveryRecord& r) {
  std::memset(&r, 0, sizeof r);
  const NvlDeviceInfoV4& info = array.info;
  r.tag = kRecoveryTag;
  r.length = kRecoveryRecordSize;
  CopyText(r.name, sizeof r.name, devinfo::ArrayName(info));
  r.capacity = devinfo::Capacity(info);
  r.raidType = devinfo::RaidType(info);
  r.memberCount = static_cast<uint8_t>(devinfo::MemberCount(info));
  r.cachePolicyCode = static_cast<uint8_t>(0x80 + 4 * (devinfo::CachePolicy(info) <= 2 ? devinfo::CachePolicy(info) : 0));
  r.blockShift = devinfo::BlockShift(info);
  r.sectorCode = devinfo::SectorCode(info);

  int controller = -1;
  if (!RaidLevel::IsComposite(array.level)) {
    const int count = devinfo::MemberCount(info);
    for (int i = 0; i < count; ++i) {
      const uint32_t memberId = devinfo::MemberId(info, i);
      r.memberIds[i] = memberId;
      std::string serial;
      GetDiskSerialText(memberId, serial);
      CopyText(r.memberTexts[i], sizeof r.memberTexts[i], serial);
    }
    if (count > 0) controller = ControllerOfDisk(devinfo::MemberId(info, 0));
    return controller;
  }
  int total = 0;
  for (int s = 0; s < array.GetMemberCount(); ++s) {
    StorageDevice* sub = array.GetMember(s);
    if (sub == nullptr || sub->kind != kDeviceKindArray) continue;
    const int subCount = devinfo::MemberCount(sub->info);
    r.subArrayDisks = static_cast<uint8_t>(subCount);
    if (subCount > 0) controller = ControllerOfDisk(devinfo::MemberId(sub->info, 0));
    for (int i = 0; i < subCount && total < kRecoveryMaxMembers; ++i) {
      const uint32_t memberId = devinfo::MemberId(sub->info, i);
      r.memberIds[total] = memberId;
      std::string serial;
      GetDiskSerialText(memberId, serial);
      CopyText(r.memberTexts[total], sizeof r.memberTexts[total], serial);
      ++total;
    }
  }
  r.totalDisks = static_cast<uint8_t>(total);
  r.memberCount = static_cast<uint8_t>(total);
  r.raidType = static_cast<uint8_t>(array.level);
  return controller;
}

bool SameMemberTexts(const ArrayRecoveryRecord& a, const ArrayRecoveryRecord& b, int count) {
  for (int i = 0; i < count && i < kRecoveryMaxMembers; ++i) {
    if (FieldText(a.memberTexts[i], 24) != FieldText(b.memberTexts[i], 24)) return false;
  }
  return true;
}

// The same array: creation time and cache policy are not compared.
bool SameRecord(const ArrayRecoveryRecord& a, const ArrayRecoveryRecord& b) {
  return FieldText(a.name, sizeof a.name) == FieldText(b.name, sizeof b.name) && a.raidType == b.raidType &&
         a.blockShift == b.blockShift && a.sectorCode == b.sectorCode && a.totalDisks == b.totalDisks &&
         a.memberCount == b.memberCount && a.capacity == b.capacity && SameMemberTexts(a, b, a.memberCount);
}

// A slot belongs to a live array when an array of the table describes the same array.
bool BelongsToLiveArray(const ArrayRecoveryRecord& slot, const std::vector<ArrayRecoveryRecord>& live) {
  for (const ArrayRecoveryRecord& r : live) {
    if (SameRecord(slot, r)) return true;
  }
  return false;
}

bool ReadArea(int controller, int offset, std::vector<unsigned char>& area) {
  area.assign(kFlashConfigAreaSize, 0);
  for (int chunk = 0; chunk < kFlashConfigAreaSize; chunk += 1024) {
    if (DeviceApi::FlashReadBuf(0, controller, offset + chunk, area.data() + chunk, 1024) != 0) return false;
  }
  return true;
}

int WriteArea(int controller, const std::vector<unsigned char>& area) {
  int offset = 0;
  if (!AreaOffset(&offset)) return -1;
  NvlControllerInfoV2 info;
  std::memset(&info, 0, sizeof info);
  const bool useEnable = nvl_get_controller_info_v2(controller, &info) != 0 || (info.interface_code & 0x3F) == 0;
  bool failed = false;
  if (useEnable) {
    const unsigned char on = 15;
    if (DeviceApi::FlashWriteBuf(0, controller, NVL_FLASH_WRITE_ENABLE, &on, 1) != 0) failed = true;
  }
  for (int chunk = 0; chunk < kFlashConfigAreaSize && !failed; chunk += 1024) {
    const int r = useEnable ? DeviceApi::FlashWriteBuf(0, controller, offset + chunk, area.data() + chunk, 1024)
                            : DeviceApi::FlashWriteBufV2(0, controller, offset + chunk, area.data() + chunk, 1024);
    if (r != 0) failed = true;
  }
  if (useEnable) {
    const unsigned char off = 0;
    DeviceApi::FlashWriteBuf(0, controller, NVL_FLASH_WRITE_ENABLE, &off, 1);
  }
  if (failed) {
    std::fprintf(stderr, "Error      : writing the array recovery area of controller %d failed\n", controller);
    return -1;
  }
  return 0;
}

// Writes the mirror's records to the backup file, after what the file already holds when `append`
// is true. Either way the whole file goes through a temporary file and a rename, so a failed write
// never leaves a torn record behind and never writes through a link into another file. A file that
// exists but cannot be read is left alone when appending.
bool WriteBackupFile(bool append) {
  const std::string path = RecoveryListPath();
  if (path.empty()) return false;
  std::string data;
  if (append && !zb::platform::ReadFile(path, data)) {
    if (::access(path.c_str(), F_OK) == 0 || errno != ENOENT) return false;
    data.clear();
  }
  for (int i = 0; i < kFlashRecordSlots; ++i) {
    if (FlashRecordMirror[i].tag == 0) break;
    data.append(reinterpret_cast<const char*>(&FlashRecordMirror[i]), sizeof(ArrayRecoveryRecord));
  }
  // Every refresh backs the area up: the file is rewritten only when its records changed.
  std::string current;
  if (zb::platform::ReadFile(path, current) && current == data) return true;
  return zb::platform::WriteFileAtomic(path, data, 0644);
}

}  // namespace

std::recursive_mutex& RecoveryStateLock() {
  static std::recursive_mutex* lock = new std::recursive_mutex;
  return *lock;
}

bool IsValidRecoveryRecord(const ArrayRecoveryRecord& record) { return record.tag == kRecoveryTag; }

uint32_t StoredRecordLength(const ArrayRecoveryRecord& record) {
  if (record.length == 0 || record.length == 0xFFFFFFFFu) return 0;
  return record.length < kRecoveryRecordSize ? record.length : kRecoveryRecordSize;
}

uint32_t PackRecoveryTime(int year, int month, int day, int hour, int minute, int second) {
  return (static_cast<uint32_t>(second) & 0x3F) | ((static_cast<uint32_t>(minute) & 0x3F) << 6) |
         ((static_cast<uint32_t>(month) & 0xF) << 12) | ((static_cast<uint32_t>(hour) & 0x3F) << 16) |
         ((static_cast<uint32_t>(day) & 0x1F) << 22) | ((static_cast<uint32_t>(year - 2000) & 0x1F) << 27);
}

void SetRecoveryClock(RecoveryClock clock) { recoveryClock.store(clock); }

int SupportsArrayRecovery(int controller) {
  NvlControllerInfoV2 info;
  std::memset(&info, 0, sizeof info);
  if (nvl_get_controller_info_v2(controller, &info) == 0) {
    const std::string product = ctrlinfo::ProductName(info);
    const size_t first = product.find(' ');
    const size_t second = first == std::string::npos ? std::string::npos : product.find(' ', first + 1);
    if (second != std::string::npos) {
      const std::string series = product.substr(first + 1, second - first - 1);
      const int two = std::atoi(series.substr(0, 2).c_str());
      const int one = std::atoi(series.substr(0, 1).c_str());
      for (int known : kRecoverySeries) {
        if (known == two) return 0;
      }
      for (int known : kRecoverySeries) {
        if (known == one) return 0;
      }
    }
  }
  NvlDriverCapabilitiesV2 caps;
  std::memset(&caps, 0, sizeof caps);
  caps.head.size = sizeof(NvlDriverCapabilities);
  if (DeviceApi::GetDriverCapabilitiesV2(0, &caps) == 0 && (caps.capability_bits & 0x20)) return 0;
  return -1;
}

int BackupFlashConfigRecords(int controller, bool append) {
  std::lock_guard<std::recursive_mutex> guard(RecoveryStateLock());
  uint32_t base = 0, end = 0;
  if (DeviceApi::FlashReadBuf(0, controller, NVL_FLASH_AREA_BASE, &base, 4) != 0) base = 0;
  if (DeviceApi::FlashReadBuf(0, controller, NVL_FLASH_AREA_END, &end, 4) != 0) end = 0;
  areaBase = base;
  areaEnd = end;
  int offset = 0;
  if (!AreaOffset(&offset)) return -1;
  std::vector<unsigned char> area;
  if (!ReadArea(controller, offset, area)) return -1;

  std::memset(FlashRecordMirror, 0, sizeof FlashRecordMirror);
  // Each record is copied at its own length (at most 2,048 bytes) and the next one starts right
  // after it; a record of another length neither ends the walk nor is lost on the next write-back.
  int copied = 0;
  size_t position = 0;
  while (copied < kFlashRecordSlots && position + 8 <= area.size()) {
    ArrayRecoveryRecord head{};
    std::memcpy(&head, area.data() + position, 8);
    if (!IsValidRecoveryRecord(head)) break;
    const size_t length = std::min<size_t>(StoredRecordLength(head), area.size() - position);
    if (length == 0) break;
    std::memcpy(&FlashRecordMirror[copied++], area.data() + position, length);
    position += length;
  }
  RecoveryLastIndex = copied - 1;
  if (!WriteBackupFile(append)) {
    // Before the data paths are built there is no file to write: nothing worth a console line.
    const std::string path = RecoveryListPath();
    if (!path.empty()) std::fprintf(stderr, "Error      : the recovery list file \"%s\" could not be written\n", path.c_str());
    return -2;
  }
  return 0;
}

int WriteFlashConfigRecords(int controller) {
  std::lock_guard<std::recursive_mutex> guard(RecoveryStateLock());
  int offset = 0;
  if (!AreaOffset(&offset)) return -1;
  std::vector<unsigned char> area(kFlashConfigAreaSize, 0);
  size_t position = 0;
  for (int i = 0; i < kFlashRecordSlots; ++i) {
    const uint32_t length = StoredRecordLength(FlashRecordMirror[i]);
    if (!IsValidRecoveryRecord(FlashRecordMirror[i]) || length == 0) break;
    std::memcpy(area.data() + position, &FlashRecordMirror[i], length);
    position += length;
  }
  return WriteArea(controller, area);
}

int ClearFlashConfigArea(int controller) {
  std::lock_guard<std::recursive_mutex> guard(RecoveryStateLock());
  int offset = 0;
  if (!AreaOffset(&offset)) return -1;
  return WriteArea(controller, std::vector<unsigned char>(kFlashConfigAreaSize, 0));
}

int CompareRecoveryRecordTime(const ArrayRecoveryRecord& a, const ArrayRecoveryRecord& b) {
  const uint64_t ka = TimeKey(a.creationTime), kb = TimeKey(b.creationTime);
  return ka > kb ? 1 : ka == kb ? 0 : -1;
}

void SwapRecoveryRecords(ArrayRecoveryRecord* a, ArrayRecoveryRecord* b) {
  if (a == nullptr || b == nullptr || a == b) return;
  ArrayRecoveryRecord t = *a;
  *a = *b;
  *b = t;
}

void SortRecoveryRecords() {
  std::lock_guard<std::recursive_mutex> guard(RecoveryStateLock());
  std::vector<ArrayRecoveryRecord> valid;
  for (const ArrayRecoveryRecord& r : RecoveryTable) {
    if (IsValidRecoveryRecord(r)) valid.push_back(r);
  }
  std::stable_sort(valid.begin(), valid.end(), [](const ArrayRecoveryRecord& a, const ArrayRecoveryRecord& b) {
    return CompareRecoveryRecordTime(a, b) < 0;
  });
  std::memset(RecoveryTable, 0, sizeof RecoveryTable);
  for (size_t i = 0; i < valid.size(); ++i) RecoveryTable[i] = valid[i];
  RecoveryLastIndex = static_cast<int>(valid.size()) - 1;
}

void SaveArrayRecoveryRecord(StorageDevice* entry, StorageDevice** arrayTable, int entryCount) {
  if (entry == nullptr || arrayTable == nullptr || entry->kind != kDeviceKindArray || !entry->idValid) return;
  if (!(devinfo::ArrayState(entry->info) & ArrayStateBit::KeepsRecovery)) return;
  const RaidArray& array = *static_cast<RaidArray*>(entry);

  ArrayRecoveryRecord record;
  const int controller = BuildRecord(array, record);
  if (controller < 0 || SupportsArrayRecovery(controller) != 0) return;

  std::lock_guard<std::recursive_mutex> guard(RecoveryStateLock());
  // A list file that cannot be written does not keep the record out of the flash.
  if (BackupFlashConfigRecords(controller, false) == -1) return;
  for (int i = 0; i <= RecoveryLastIndex && i < kFlashRecordSlots; ++i) {
    if (SameRecord(FlashRecordMirror[i], record)) {
      BackupFlashConfigRecords(controller, false);
      return;
    }
  }

  int slot = RecoveryLastIndex + 1;
  if (slot >= kFlashRecordSlots) {
    // The area is full: make room only by dropping a record that no live array describes.
    std::vector<ArrayRecoveryRecord> live;
    for (int e = 0; e < entryCount; ++e) {
      StorageDevice* other = arrayTable[e];
      if (other == nullptr || other->kind != kDeviceKindArray || !other->refreshed) continue;
      ArrayRecoveryRecord r;
      BuildRecord(*static_cast<RaidArray*>(other), r);
      live.push_back(r);
    }
    int dropped = -1;
    for (int i = 0; i < kFlashRecordSlots; ++i) {
      if (!BelongsToLiveArray(FlashRecordMirror[i], live)) {
        dropped = i;
        break;
      }
    }
    if (dropped < 0) {
      if (ReportedFull().insert(controller).second) {
        std::fprintf(stderr,
                     "Warning\t   : the array recovery area of controller %d is full; no record kept for array "
                     "'%s'\n",
                     controller, record.name);
      }
      return;
    }
    for (int i = dropped; i + 1 < kFlashRecordSlots; ++i) FlashRecordMirror[i] = FlashRecordMirror[i + 1];
    slot = kFlashRecordSlots - 1;
  }

  ArrayRecoveryRecord& target = FlashRecordMirror[slot];
  std::memset(&target, 0, sizeof target);  // no bytes of a former record survive
  target.tag = kRecoveryTag;
  target.length = kRecoveryRecordSize;
  target.totalDisks = record.totalDisks;
  target.sectorCode = record.sectorCode;
  target.raidType = record.raidType;
  target.memberCount = record.memberCount;
  target.blockShift = record.blockShift;
  target.cachePolicyCode = record.cachePolicyCode;
  target.subArrayDisks = record.subArrayDisks;
  std::memcpy(target.name, record.name, sizeof target.name);
  target.creationTime = LocalTimeNow();
  target.capacity = record.capacity;
  std::memcpy(target.memberTexts, record.memberTexts, sizeof target.memberTexts);
  RecoveryLastIndex = slot;
  ReportedFull().erase(controller);
  if (WriteFlashConfigRecords(controller) != 0) {
    std::fprintf(stderr, "Error      : the recovery record of array '%s' could not be stored\n", record.name);
  }
  BackupFlashConfigRecords(controller, false);
}
