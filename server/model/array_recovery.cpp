#include "server/model/array_recovery.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/journal.h"
#include "server/core/runtime/data_paths.h"
#include "server/model/device_api.h"
#include "server/model/device_format.h"
#include "server/model/device_record.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_array.h"
#include "server/events/log/event_log.h"
#include "server/model/raid_system.h"
#include "server/model/recovery_area.h"
#include "server/model/storage_device.h"

namespace zb {

ArrayRecoveryRecord FlashRecordMirror[kFlashRecordSlots];
ArrayRecoveryRecord RecoveryTable[kRecoveryTableSlots];
int RecoveryLastIndex = -1;

namespace {

// The area position kept by the last backup: the values read at the pseudo offsets -3 and -2.
uint32_t areaBase GUARDED_BY(RecoveryStateLock()) = 0;
uint32_t areaEnd GUARDED_BY(RecoveryStateLock()) = 0;

// Controllers whose full area has been reported; cleared when a record is stored there again.
std::set<int>& ReportedFull() REQUIRES(RecoveryStateLock()) {
  static std::set<int>* reported = new std::set<int>;
  return *reported;
}

std::atomic<RecoveryClock> recoveryClock{nullptr};

// Product-series numbers whose controllers keep recovery records whatever their capabilities say.
constexpr int kRecoverySeries[8] = {23, 27, 28, 36, 38, 46, 58, 7};

bool ValidAreaValue(uint32_t v) { return v != 0 && v != 0xFFFFFFFFu; }

// The area's flash offset from the kept position; false when there is none.
bool AreaOffset(int* offset) REQUIRES(RecoveryStateLock()) {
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

// The serial text and controller of a member disk, from the model.
const PhysicalDisk* ModelDisk(const RaidArray& array, uint32_t diskId) {
  return array.root != nullptr ? array.root->FindDisk(diskId) : nullptr;
}

void PutMember(const RaidArray& array, ArrayRecoveryRecord& r, int index, uint32_t memberId) {
  r.memberIds[index] = memberId;
  const PhysicalDisk* disk = ModelDisk(array, memberId);
  CopyText(r.memberTexts[index], sizeof r.memberTexts[index], disk != nullptr ? disk->serialText : std::string());
}

int ControllerOf(const RaidArray& array, uint32_t diskId) {
  const PhysicalDisk* disk = ModelDisk(array, diskId);
  return disk != nullptr ? devinfo::ControllerIndex(disk->info) : -1;
}

// Builds the record of an array object (without its creation time) from the model alone. Returns
// the controller of its members, -1 when none can be told.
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
    const int count = std::min(devinfo::MemberCount(info), kRecoveryMaxMembers);
    for (int i = 0; i < count; ++i) PutMember(array, r, i, devinfo::MemberId(info, i));
    if (count > 0) controller = ControllerOf(array, devinfo::MemberId(info, 0));
    return controller;
  }
  int total = 0;
  for (int s = 0; s < array.GetMemberCount(); ++s) {
    StorageDevice* sub = array.GetMember(s);
    if (sub == nullptr || sub->kind != kDeviceKindArray) continue;
    const int subCount = devinfo::MemberCount(sub->info);
    r.subArrayDisks = static_cast<uint8_t>(subCount);
    if (subCount > 0) controller = ControllerOf(array, devinfo::MemberId(sub->info, 0));
    for (int i = 0; i < subCount && total < kRecoveryMaxMembers; ++i) PutMember(array, r, total++, devinfo::MemberId(sub->info, i));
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

std::vector<AreaRecord> WalkArea(const std::vector<unsigned char>& area) {
  return WalkRecoveryArea(area.data(), area.size());
}

// The bytes a record occupies in an image.
std::string RecordBytes(const std::vector<unsigned char>& area, const AreaRecord& record) {
  return std::string(reinterpret_cast<const char*>(area.data() + record.position), record.length);
}

// The records this server wrote itself, byte for byte (a record the server later changed through a
// write-back stays its own). Only such a record may ever be dropped or overwritten.
std::set<std::string>& OwnRecords() REQUIRES(RecoveryStateLock()) {
  static std::set<std::string>* own = new std::set<std::string>;
  return *own;
}

bool IsOwnRecord(const std::vector<unsigned char>& area, const AreaRecord& record) REQUIRES(RecoveryStateLock()) {
  return record.whole && OwnRecords().count(RecordBytes(area, record)) != 0;
}

// The first bytes of a record (at most 2,048) in a cleared slot.
ArrayRecoveryRecord SlotOf(const std::vector<unsigned char>& area, const AreaRecord& record) {
  ArrayRecoveryRecord slot;
  std::memset(&slot, 0, sizeof slot);
  std::memcpy(&slot, area.data() + record.position, std::min<size_t>(record.length, sizeof slot));
  return slot;
}

// Fills up to `count` cleared slots with the records of an image; the number filled.
int FillSlots(const std::vector<unsigned char>& area, ArrayRecoveryRecord* slots, int count) {
  std::memset(static_cast<void*>(slots), 0, sizeof(ArrayRecoveryRecord) * static_cast<size_t>(count));
  const std::vector<AreaRecord> records = WalkArea(area);
  int filled = 0;
  for (const AreaRecord& r : records) {
    if (filled == count) break;
    slots[filled++] = SlotOf(area, r);
  }
  return filled;
}

// What the server knows of one controller's area between changes.
struct ControllerArea {
  std::vector<unsigned char> image;         // the area as last read or written; empty: never read
  std::vector<ArrayRecoveryRecord> stored;  // the live records the last save handled
  bool saved = false;                       // `stored` matches the area: nothing to do for them
  bool fileDue = false;                     // the backup file still lacks the last saved records
  bool stampKnown = false;                  // the driver's change stamp when `image` was read or written
  uint64_t stamp = 0;
};

// The driver's change stamp; false when the library or the driver has none.
bool CurrentStamp(uint64_t* stamp) { return DeviceApi::GetChangeStamp(0, stamp) >= 0; }

std::map<int, ControllerArea>& Areas() REQUIRES(RecoveryStateLock()) {
  static std::map<int, ControllerArea>* areas = new std::map<int, ControllerArea>;
  return *areas;
}

// The image of the controller whose position areaBase/areaEnd hold (the one last read).
int imageController GUARDED_BY(RecoveryStateLock()) = -1;

std::atomic<int> areaReads{0};

bool ReadArea(int controller, int offset, std::vector<unsigned char>& area) {
  areaReads.fetch_add(1);
  area.assign(kFlashConfigAreaSize, 0);
  for (int chunk = 0; chunk < kFlashConfigAreaSize; chunk += 1024) {
    if (DeviceApi::FlashReadBuf(0, controller, offset + chunk, area.data() + chunk, 1024) != 0) return false;
  }
  return true;
}

// Reads the area position and the controller's area; the image is kept for the controller. A
// content other than the one kept means someone else wrote it: the next save looks again.
bool LoadArea(int controller) REQUIRES(RecoveryStateLock()) {
  uint32_t base = 0, end = 0;
  if (DeviceApi::FlashReadBuf(0, controller, NVL_FLASH_AREA_BASE, &base, 4) != 0) base = 0;
  if (DeviceApi::FlashReadBuf(0, controller, NVL_FLASH_AREA_END, &end, 4) != 0) end = 0;
  areaBase = base;
  areaEnd = end;
  imageController = -1;
  int offset = 0;
  if (!AreaOffset(&offset)) return false;
  std::vector<unsigned char> area;
  if (!ReadArea(controller, offset, area)) return false;
  ControllerArea& kept = Areas()[controller];
  if (kept.image != area) kept.saved = false;
  kept.image = std::move(area);
  kept.stampKnown = CurrentStamp(&kept.stamp);
  imageController = controller;
  return true;
}

// Loads the mirror from the controller's kept image.
void MirrorFromImage(int controller) REQUIRES(RecoveryStateLock()) {
  RecoveryLastIndex = FillSlots(Areas()[controller].image, FlashRecordMirror, kFlashRecordSlots) - 1;
}

int WriteArea(int controller, const std::vector<unsigned char>& area) REQUIRES(RecoveryStateLock()) {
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
  ControllerArea& kept = Areas()[controller];
  if (failed) {
    kept.image.clear();  // what the area holds now is unknown
    kept.saved = false;
    if (imageController == controller) imageController = -1;
    std::fprintf(stderr, "%sError      : writing the array recovery area of controller %d failed\n", zb::platform::JournalPrefix(zb::platform::kJournalError).c_str(),
                 controller);
    return -1;
  }
  kept.image = area;
  kept.stampKnown = CurrentStamp(&kept.stamp);  // our own write moved it
  imageController = controller;
  return 0;
}

// Writes the mirror's records to the backup file, after what the file already holds when `append`
// is true. Either way the whole file goes through a temporary file and a rename, so a failed write
// never leaves a torn record behind and never writes through a link into another file. A file that
// exists but cannot be read is left alone when appending.
bool WriteBackupFile(const std::string& path, bool append) REQUIRES(RecoveryStateLock()) {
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
  // A backup of unchanged records leaves the file alone.
  std::string current;
  if (zb::platform::ReadFile(path, current) && current == data) return true;
  return zb::platform::WriteFileAtomic(path, data, 0600);  // disk serial numbers: the server's user's alone
}

// Writes the mirror to the backup file: 0, or -2 when it could not be written (reported on the
// console when `report` and a path is set; before the data paths are built there is none).
int BackUpMirror(bool append, bool report = true, const std::string& file = std::string()) REQUIRES(RecoveryStateLock()) {
  const std::string path = file.empty() ? RecoveryListPath() : file;
  if (WriteBackupFile(path, append)) return 0;
  if (report && !path.empty()) {
    std::fprintf(stderr, "%sError      : the recovery list file \"%s\" could not be written\n", zb::platform::JournalPrefix(zb::platform::kJournalError).c_str(),
                 path.c_str());
  }
  return -2;
}

}  // namespace

SectionLock& RecoveryStateLock() {
  static SectionLock* lock = new SectionLock;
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

int RecoveryAreaReadCount() { return areaReads.load(); }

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
  if (DeviceApi::GetDriverCapabilitiesV2(0, &caps) == 0 && (caps.capability_bits & NVL_CAPS2_RECOVERY)) return 0;
  return -1;
}

int BackupFlashConfigRecords(int controller, bool append) { return BackupFlashConfigRecordsTo(controller, append, ""); }

int BackupFlashConfigRecordsTo(int controller, bool append, const std::string& path) {
  SectionLockGuard guard(&RecoveryStateLock());
  if (!LoadArea(controller)) return -1;
  MirrorFromImage(controller);
  return BackUpMirror(append, true, path);
}

int WriteFlashConfigRecords(int controller) {
  SectionLockGuard guard(&RecoveryStateLock());
  int offset = 0;
  if (!AreaOffset(&offset)) return -1;
  // The kept image of this controller gives every record its own bytes: a mirror slot that still
  // holds what its record held is written back whole (also past 2,048 bytes), one that was changed
  // keeps the record's bytes past 2,048, and the records past the mirror's 16 slots stay after them.
  const std::vector<unsigned char> none;
  const std::vector<unsigned char>& kept = imageController == controller ? Areas()[controller].image : none;
  const std::vector<AreaRecord> keptRecords = WalkArea(kept);
  std::vector<unsigned char> area(kFlashConfigAreaSize, 0);
  size_t position = 0;
  bool fits = true;
  auto put = [&](const unsigned char* bytes, size_t length, size_t padTo) {
    if (position + padTo > area.size()) {
      fits = false;
      return;
    }
    std::memcpy(area.data() + position, bytes, length);
    position += padTo;
  };
  int slots = 0;
  for (int i = 0; i < kFlashRecordSlots && fits; ++i) {
    const ArrayRecoveryRecord& slot = FlashRecordMirror[i];
    if (!IsValidRecoveryRecord(slot) || slot.length == 0 || slot.length == 0xFFFFFFFFu) break;
    ++slots;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&slot);
    const size_t own = std::min<size_t>(slot.length, area.size());
    if (i < static_cast<int>(keptRecords.size()) && keptRecords[i].length == own) {
      const AreaRecord& r = keptRecords[i];
      const size_t head = std::min<size_t>(r.length, sizeof slot);
      const size_t start = position;
      put(kept.data() + r.position, r.length, r.length);
      if (fits) std::memcpy(area.data() + start, bytes, head);
      continue;
    }
    // A record of another length than the area held: its own bytes, cleared up to its length.
    put(bytes, std::min<size_t>(own, sizeof slot), own);
  }
  for (size_t i = static_cast<size_t>(slots); i < keptRecords.size() && fits && slots == kFlashRecordSlots; ++i) {
    put(kept.data() + keptRecords[i].position, keptRecords[i].length, keptRecords[i].length);
  }
  Areas()[controller].saved = false;  // the next save looks at the records again
  if (!fits) {
    std::fprintf(stderr, "%sError      : the array recovery records do not fit the area of controller %d; nothing written\n",
                 zb::platform::JournalPrefix(zb::platform::kJournalError).c_str(), controller);
    return -1;
  }
  // What another writer left after the last record stays at its offsets.
  const size_t keptEnd = RecoveryAreaEnd(keptRecords);
  if (!kept.empty()) {
    for (size_t i = std::max(position, keptEnd); i < area.size(); ++i) area[i] = kept[i];
  }
  // A record of the server's own that the write-back changed (new member ids) stays its own.
  const std::vector<AreaRecord> written = WalkArea(area);
  std::vector<std::string> carried;
  for (size_t i = 0; i < written.size() && i < keptRecords.size(); ++i) {
    if (IsOwnRecord(kept, keptRecords[i])) carried.push_back(RecordBytes(area, written[i]));
  }
  const int result = WriteArea(controller, area);
  if (result == 0) OwnRecords().insert(carried.begin(), carried.end());
  return result;
}

int ClearFlashConfigArea(int controller) {
  SectionLockGuard guard(&RecoveryStateLock());
  int offset = 0;
  if (!AreaOffset(&offset)) return -1;
  Areas()[controller].saved = false;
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
  SectionLockGuard guard(&RecoveryStateLock());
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

std::vector<LiveRecoveryRecord> BuildLiveRecoveryRecords(StorageDevice* const* arrayTable, int entryCount) {
  std::vector<LiveRecoveryRecord> live;
  for (int e = 0; arrayTable != nullptr && e < entryCount; ++e) {
    StorageDevice* entry = arrayTable[e];
    if (entry == nullptr || entry->kind != kDeviceKindArray || !entry->idValid) continue;
    if (!(devinfo::ArrayState(entry->info) & ArrayStateBit::KeepsRecovery)) continue;
    LiveRecoveryRecord r;
    r.controller = BuildRecord(*static_cast<RaidArray*>(entry), r.record);
    if (r.controller >= 0) live.push_back(r);
  }
  return live;
}

namespace {

// Frees a place for a record of the server's size in an image without room: the first record that
// this server wrote itself and that no live array describes any more (its own stale copy) goes.
// When every record after it is the server's own too, they move up and the place is after the
// last one; otherwise the new record takes the stale one's place. No other byte changes. false
// when there is no such record: then nothing may be written.
bool MakeRoom(std::vector<unsigned char>& image, const std::vector<AreaRecord>& stored,
              const std::vector<ArrayRecoveryRecord>& everyLive, size_t* position) REQUIRES(RecoveryStateLock()) {
  for (size_t i = 0; i < stored.size(); ++i) {
    const AreaRecord& r = stored[i];
    if (r.length != kRecoveryRecordSize || !IsOwnRecord(image, r) || BelongsToLiveArray(SlotOf(image, r), everyLive))
      continue;
    bool laterOwn = true;
    for (size_t k = i + 1; k < stored.size() && laterOwn; ++k) laterOwn = IsOwnRecord(image, stored[k]);
    if (!laterOwn) {
      *position = r.position;
      return true;
    }
    const size_t end = RecoveryAreaEnd(stored);
    const size_t from = r.position + r.length;
    std::memmove(image.data() + r.position, image.data() + from, end - from);
    std::memset(image.data() + end - r.length, 0, r.length);
    *position = end - r.length;
    return true;
  }
  return false;
}

// Says once on the console and once in the event log that an array's record has no room.
void ReportNoRoom(int controller, const std::vector<AreaRecord>& stored, const ArrayRecoveryRecord& record) REQUIRES(RecoveryStateLock()) {
  if (!ReportedFull().insert(controller).second) return;
  char text[400];
  std::snprintf(text, sizeof text,
                "The array recovery area of controller %d is full or holds another writer's bytes after its last "
                "record (%zu records, %zu of %d bytes used): no recovery record is kept for array '%s'",
                controller, stored.size(), RecoveryAreaEnd(stored), kFlashConfigAreaSize,
                FieldText(record.name, sizeof record.name).c_str());
  std::fprintf(stderr, "%sWarning\t   : %s\n", zb::platform::JournalPrefix(zb::platform::kJournalWarning).c_str(), text);
  LogEvent('W', text);
}

}  // namespace

void StoreRecoveryRecords(const std::vector<LiveRecoveryRecord>& live) {
  SectionLockGuard guard(&RecoveryStateLock());
  std::map<int, std::vector<ArrayRecoveryRecord>> byController;
  for (const LiveRecoveryRecord& r : live) byController[r.controller].push_back(r.record);
  std::vector<ArrayRecoveryRecord> everyLive;
  for (const LiveRecoveryRecord& r : live) everyLive.push_back(r.record);

  for (const auto& [controller, records] : byController) {
    ControllerArea& kept = Areas()[controller];
    uint64_t stamp = 0;
    const bool unchangedDriver = kept.stampKnown && CurrentStamp(&stamp) && stamp == kept.stamp;
    if (kept.saved && unchangedDriver && kept.stored.size() == records.size() &&
        std::memcmp(kept.stored.data(), records.data(), records.size() * sizeof(ArrayRecoveryRecord)) == 0) {
      // No array of this controller changed and no one changed the driver since the last save:
      // no driver call.
      if (kept.fileDue && !kept.image.empty()) {
        MirrorFromImage(controller);
        kept.fileDue = BackUpMirror(false, false) != 0;
      }
      continue;
    }
    if (SupportsArrayRecovery(controller) != 0 || !LoadArea(controller)) {
      kept.stored = records;  // no records here: asked again when an array or the driver changes
      kept.saved = true;
      kept.stampKnown = CurrentStamp(&kept.stamp);
      continue;
    }
    std::vector<unsigned char> image = kept.image;
    bool added = false, lacked = false;
    for (const ArrayRecoveryRecord& record : records) {
      const std::vector<AreaRecord> stored = WalkArea(image);
      bool present = false;
      for (const AreaRecord& r : stored) present = present || SameRecord(SlotOf(image, r), record);
      if (present) continue;
      size_t position = 0;
      if (!FindRecordRoom(image.data(), image.size(), stored, kRecoveryRecordSize, &position) &&
          !MakeRoom(image, stored, everyLive, &position)) {
        ReportNoRoom(controller, stored, record);
        lacked = true;
        continue;
      }
      ArrayRecoveryRecord target = record;
      std::memset(target.memberIds, 0, sizeof target.memberIds);  // ids change when disks move
      target.creationTime = LocalTimeNow();
      std::memcpy(image.data() + position, &target, sizeof target);
      OwnRecords().insert(std::string(reinterpret_cast<const char*>(&target), sizeof target));
      added = true;
    }
    if (added) {
      if (WriteArea(controller, image) != 0) {
        std::fprintf(stderr, "%sError      : the recovery records of controller %d could not be stored\n", zb::platform::JournalPrefix(zb::platform::kJournalError).c_str(),
                     controller);
        continue;  // the next save tries again
      }
    }
    if (!lacked) ReportedFull().erase(controller);
    kept.stored = records;
    kept.saved = true;
    MirrorFromImage(controller);
    kept.fileDue = BackUpMirror(false) != 0;
  }
}

void ForgetRecoveryAreas() {
  SectionLockGuard guard(&RecoveryStateLock());
  Areas().clear();
  ReportedFull().clear();
  imageController = -1;
}

void SaveArrayRecoveryRecords(StorageDevice* const* arrayTable, int entryCount) {
  StoreRecoveryRecords(BuildLiveRecoveryRecords(arrayTable, entryCount));
}

void LoadRecoveryTable(int controllers) {
  SectionLockGuard guard(&RecoveryStateLock());
  std::memset(RecoveryTable, 0, sizeof RecoveryTable);
  if (controllers > kRecoveryTableSlots / kFlashRecordSlots) controllers = kRecoveryTableSlots / kFlashRecordSlots;
  std::vector<ArrayRecoveryRecord> beyond;  // records past a controller's 16th
  for (int c = 0; c < controllers; ++c) {
    ControllerArea& kept = Areas()[c];
    if (kept.image.empty() && !LoadArea(c)) continue;
    FillSlots(kept.image, &RecoveryTable[kFlashRecordSlots * c], kFlashRecordSlots);
    const std::vector<AreaRecord> records = WalkArea(kept.image);
    for (size_t i = kFlashRecordSlots; i < records.size(); ++i) beyond.push_back(SlotOf(kept.image, records[i]));
  }
  // They take the slots no controller filled, as far as the table reaches.
  size_t next = 0;
  for (ArrayRecoveryRecord& slot : RecoveryTable) {
    if (next == beyond.size()) break;
    if (!IsValidRecoveryRecord(slot)) slot = beyond[next++];
  }
  SortRecoveryRecords();
}

}  // namespace zb
