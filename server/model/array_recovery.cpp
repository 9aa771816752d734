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
#include "server/model/driver_capabilities.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_array.h"
#include "server/events/log/event_log.h"
#include "server/model/raid_system.h"
#include "server/model/recovery_area.h"
#include "server/model/recovery_flash.h"
#include "server/model/storage_device.h"

namespace zb {

ArrayRecoveryRecord FlashRecordMirror[kFlashRecordSlots];
ArrayRecoveryRecord RecoveryTable[kRecoveryTableSlots];
int RecoveryLastIndex = -1;

namespace {

std::atomic<RecoveryClock> recoveryClock{nullptr};

// Product-series numbers whose controllers keep recovery records whatever their capabilities say.
constexpr int kRecoverySeries[8] = {23, 27, 28, 36, 38, 46, 58, 7};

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

std::vector<AreaRecord> WalkArea(const std::vector<unsigned char>& area) {
  return WalkRecoveryArea(area.data(), area.size());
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

// A place that a freed record of this server leaves inside the list: the tag and the length keep
// the walk going to the records after it; every other byte is 0, so it describes no array. A header
// over erased bytes (all 0xFF) describes nothing either.
bool IsFreePlace(const std::vector<unsigned char>& area, const AreaRecord& record) {
  if (!record.whole || record.length != kRecoveryRecordSize) return false;
  return IsBlankSpan(area.data(), area.size(), record.position + 8, record.length - 8);
}

std::vector<unsigned char> FreePlaceBytes(size_t length) {
  std::vector<unsigned char> bytes(length, 0);
  const uint32_t tag = kRecoveryTag, claim = static_cast<uint32_t>(length);
  std::memcpy(bytes.data(), &tag, 4);
  std::memcpy(bytes.data() + 4, &claim, 4);
  return bytes;
}

std::vector<unsigned char> RecordBytesOf(const ArrayRecoveryRecord& record) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&record);
  return std::vector<unsigned char>(bytes, bytes + sizeof record);
}

// The same array whatever its name: geometry and member texts in order.
bool SameArrayUnnamed(const ArrayRecoveryRecord& a, const ArrayRecoveryRecord& b) {
  return a.raidType == b.raidType && a.blockShift == b.blockShift && a.sectorCode == b.sectorCode &&
         a.totalDisks == b.totalDisks && a.memberCount == b.memberCount && a.capacity == b.capacity &&
         a.memberCount > 0 && SameMemberTexts(a, b, a.memberCount);
}

// The same array after a transformation (an expansion, a migration): the same name, and the member
// disks of the one record are the first member disks, in order, of the other.
bool SameArrayTransformed(const ArrayRecoveryRecord& a, const ArrayRecoveryRecord& b) {
  if (a.memberCount == 0 || b.memberCount == 0) return false;
  if (FieldText(a.name, sizeof a.name) != FieldText(b.name, sizeof b.name) || FieldText(a.name, sizeof a.name).empty())
    return false;
  const int shorter = std::min<int>(std::min(a.memberCount, b.memberCount), kRecoveryMaxMembers);
  for (int i = 0; i < shorter; ++i) {
    if (FieldText(a.memberTexts[i], 24).empty()) return false;
  }
  return SameMemberTexts(a, b, shorter);
}

// What the server knows of one controller's area between changes.
struct ControllerArea {
  ControllerFlashArea flash;                // where the area lies and its image as last read or written
  std::vector<LiveRecoveryRecord> stored;   // the live records the last save handled
  bool saved = false;                       // `stored` matches the area: nothing to do for them
  bool fileDue = false;                     // the backup file still lacks the last saved records
  bool stampKnown = false;                  // the driver's change stamp when the image was read or written
  uint64_t stamp = 0;
  // The records this server keeps there: by the array (model id) they describe, as last written or
  // found; and records it restored that describe no array of its own.
  std::map<uint32_t, ArrayRecoveryRecord> own;
  std::vector<ArrayRecoveryRecord> restored;
  std::set<uint32_t> released;       // deleted arrays: their records stay until room is needed
  std::set<std::string> unrecorded;  // arrays without a record, as last named
};

// The driver's change stamp; false when the library or the driver has none.
bool CurrentStamp(uint64_t* stamp) { return DeviceApi::GetChangeStamp(0, stamp) >= 0; }

std::map<int, ControllerArea>& Areas() REQUIRES(RecoveryStateLock()) {
  static std::map<int, ControllerArea>* areas = new std::map<int, ControllerArea>;
  return *areas;
}

std::atomic<int> areaReads{0};

// The note of an unfinished flash write (recovery_flash.h), next to the recovery list file.
std::string NotePath() {
  const std::string list = RecoveryListPath();
  return list.empty() ? std::string() : list + ".pending";
}

// Reads the controller's area into its own kept value. A content other than the one kept means
// someone else wrote it: the next save looks again. An unfinished write of this server is settled
// first.
bool LoadArea(int controller, ControllerArea& kept) REQUIRES(RecoveryStateLock()) {
  FinishInterruptedRecoveryWrite(NotePath());
  areaReads.fetch_add(1);
  const std::vector<unsigned char> before = kept.flash.image;
  if (!ReadRecoveryArea(controller, &kept.flash)) return false;
  if (kept.flash.image != before) kept.saved = false;
  kept.stampKnown = CurrentStamp(&kept.stamp);
  return true;
}

// A record of this server whose tag a change where it lies took away (recovery_span.h), left so by
// a crash whose note is gone: right where the walk ends, the tag with its first byte 0, a length of
// 2,048 and a body this server writes (a NUL inside the name, at most 64 members). Its bytes may be
// half old and half new, so its tag does not simply come back: it becomes a free place (the body 0
// first, the tag back last; recovery_flash.h notes and orders that write), the records after it are
// found again, and the next save gives the array its record. Nothing when no such header ends the
// walk.
void FreeUntaggedRecord(int controller) REQUIRES(RecoveryStateLock()) {
  ControllerFlashArea flash;
  if (!ReadRecoveryArea(controller, &flash)) return;
  const size_t at = RecoveryAreaEnd(WalkArea(flash.image));
  if (at > flash.image.size() || flash.image.size() - at < sizeof(ArrayRecoveryRecord)) return;
  ArrayRecoveryRecord r;
  std::memcpy(&r, flash.image.data() + at, sizeof r);
  if (r.tag != (kRecoveryTag & 0xFFFFFF00u) || r.length != kRecoveryRecordSize) return;
  if (strnlen(r.name, sizeof r.name) == sizeof r.name || r.memberCount > kRecoveryMaxMembers ||
      r.totalDisks > kRecoveryMaxMembers)
    return;
  WriteRecoverySpan(&flash, at, FreePlaceBytes(kRecoveryRecordSize), NotePath());
}

// Loads the mirror from a controller's kept image.
void MirrorFromImage(const ControllerArea& kept) REQUIRES(RecoveryStateLock()) {
  RecoveryLastIndex = FillSlots(kept.flash.image, FlashRecordMirror, kFlashRecordSlots) - 1;
}

// True when the record describes an array this server keeps a record of on this controller.
bool IsOwn(const ControllerArea& kept, const ArrayRecoveryRecord& slot) REQUIRES(RecoveryStateLock()) {
  for (const LiveRecoveryRecord& r : kept.stored) {
    if (SameRecord(slot, r.record)) return true;
  }
  for (const auto& entry : kept.own) {
    if (SameRecord(slot, entry.second)) return true;
  }
  for (const ArrayRecoveryRecord& r : kept.restored) {
    if (SameRecord(slot, r)) return true;
  }
  return false;
}

// One change of one record: the bytes at a position of the area.
struct RecordChange {
  size_t position = 0;
  std::vector<unsigned char> bytes;
};

// The blank value the area holds after a record (erased flash is 0xFF): what the record's bytes
// become when it is the last one and goes away.
unsigned char BlankAfter(const std::vector<unsigned char>& area, const AreaRecord& r) {
  const size_t end = r.position + r.length;
  return end < area.size() && area[end] == 0xFF ? 0xFF : 0x00;
}

// The change that frees walked record i: the last record becomes blank bytes, one inside the list
// a free place (so the records after it stay where readers find them).
RecordChange FreeChange(const std::vector<unsigned char>& area, const std::vector<AreaRecord>& records, size_t i) {
  const AreaRecord& r = records[i];
  if (i + 1 == records.size()) return {r.position, std::vector<unsigned char>(r.length, BlankAfter(area, r))};
  return {r.position, FreePlaceBytes(r.length)};
}

enum class ChangeResult { kDone, kAgain, kFailed };

// Writes one change; the kept image follows. kAgain: another writer changed the area meanwhile
// (it was read again).
ChangeResult Apply(int controller, ControllerArea& kept, const RecordChange& change) REQUIRES(RecoveryStateLock()) {
  const SpanWrite r = WriteRecoverySpan(&kept.flash, change.position, change.bytes, NotePath());
  if (r == SpanWrite::kWritten || r == SpanWrite::kUnchanged) {
    kept.stampKnown = CurrentStamp(&kept.stamp);  // our own write moved it
    return ChangeResult::kDone;
  }
  kept.saved = false;
  if (r == SpanWrite::kChangedMeanwhile && LoadArea(controller, kept)) return ChangeResult::kAgain;
  return ChangeResult::kFailed;
}

// Runs `next` (which finds the next change on the kept image, false when there is none) until
// nothing is left to change. false when a write failed or the area kept changing under it.
template <typename Next>
bool ApplyAll(int controller, ControllerArea& kept, Next next) REQUIRES(RecoveryStateLock()) {
  int again = 0;
  for (int step = 0; step < 4 * kFlashConfigAreaSize / 8; ++step) {
    RecordChange change;
    if (!next(&change)) return true;
    const ChangeResult r = Apply(controller, kept, change);
    if (r == ChangeResult::kFailed) return false;
    if (r == ChangeResult::kAgain && ++again > 8) return false;
  }
  return false;
}

// The next change that brings the kept image up to date with the live records of the controller:
// a second record of one array freed, a free place at the list's end made blank, then the record of
// each array that lacks one: in place of its own earlier record (a rename or transformation), of a
// record that describes the same disks and geometry and no live array (a rename while the server
// was down), of a record of the same name whose disks are the first of the array's (a transformation
// while the server was down), in a free place, after the last record, or, without room, in place of
// the record of an array deleted through this server. A place that already holds a record is changed
// where it lies (recovery_span.h keeps a cut write there from looking like a record). An array that
// holds a second record after its earlier one (a replacement an earlier version cut after its copy)
// has the earlier place take the later bytes, and the later one is freed. `lacking` gets the arrays
// that have no record and no room.
bool NextLiveChange(ControllerArea& kept, const std::vector<LiveRecoveryRecord>& live,
                    const std::set<std::string>& liveDisks, RecordChange* change,
                    std::vector<const LiveRecoveryRecord*>* lacking) REQUIRES(RecoveryStateLock()) {
  const std::vector<unsigned char>& image = kept.flash.image;
  const std::vector<AreaRecord> records = WalkArea(image);
  std::vector<ArrayRecoveryRecord> slots;
  for (const AreaRecord& r : records) slots.push_back(SlotOf(image, r));
  auto describesLive = [&](size_t i) {
    for (const LiveRecoveryRecord& r : live) {
      if (SameRecord(slots[i], r.record)) return true;
    }
    return false;
  };
  // One record per array: each live array claims the first record that describes it.
  std::vector<bool> claimed(records.size(), false);
  std::vector<const LiveRecoveryRecord*> missing;
  std::vector<std::pair<const LiveRecoveryRecord*, size_t>> holders;  // live array, its record
  for (const LiveRecoveryRecord& r : live) {
    bool found = false;
    for (size_t i = 0; i < records.size() && !found; ++i) {
      if (claimed[i] || !records[i].whole || !SameRecord(slots[i], r.record)) continue;
      claimed[i] = found = true;
      kept.own[r.arrayId] = slots[i];
      holders.emplace_back(&r, i);
    }
    if (!found) missing.push_back(&r);
  }
  // A replacement that stopped after its copy (a crash, a failed write): the array's earlier record
  // (by another name, or before a transformation) still lies before the copy. It takes the copy's
  // bytes; the copy is freed next.
  // Arrays that lack a record take such places first (below).
  for (const auto& [r, at] : missing.empty() ? holders : decltype(holders){}) {
    long only = -1;
    int candidates = 0;
    for (size_t i = 0; i < at; ++i) {
      if (claimed[i] || !records[i].whole || records[i].length != kRecoveryRecordSize || describesLive(i) ||
          IsFreePlace(image, records[i]))
        continue;
      if (SameArrayUnnamed(slots[i], r->record) || SameArrayTransformed(slots[i], r->record))
        ++candidates, only = static_cast<long>(i);
    }
    if (candidates != 1) continue;
    *change = {records[static_cast<size_t>(only)].position, RecordBytesOf(slots[at])};
    return true;
  }
  for (size_t i = 0; i < records.size(); ++i) {
    if (!claimed[i] && records[i].whole && records[i].length == kRecoveryRecordSize && describesLive(i)) {
      *change = FreeChange(image, records, i);
      return true;
    }
  }
  // A record of an array that is gone: it describes no live array and no array that lacks its
  // record here could take it over, yet a member disk of it is a member of a live array (on any
  // controller; a disk belongs to one array at a time), as after a migration that gave the array
  // another first member or moved it to another controller. A deleted array's record, whose disks
  // are free, stays recoverable.
  for (size_t i = 0; i < records.size(); ++i) {
    if (claimed[i] || !records[i].whole || records[i].length != kRecoveryRecordSize || IsFreePlace(image, records[i]) ||
        !IsValidRecoveryRecord(slots[i]))
      continue;
    bool takenOver = false;
    for (const LiveRecoveryRecord* r : missing) {
      takenOver = takenOver || SameArrayUnnamed(slots[i], r->record) || SameArrayTransformed(slots[i], r->record);
    }
    bool diskInUse = false;
    for (int m = 0; m < std::min<int>(slots[i].memberCount, kRecoveryMaxMembers) && !diskInUse; ++m) {
      const std::string disk = FieldText(slots[i].memberTexts[m], sizeof slots[i].memberTexts[m]);
      diskInUse = !disk.empty() && liveDisks.count(disk) != 0;
    }
    if (!takenOver && diskInUse) {
      *change = FreeChange(image, records, i);
      return true;
    }
  }
  if (!records.empty() && IsFreePlace(image, records.back())) {
    *change = {records.back().position, std::vector<unsigned char>(records.back().length, BlankAfter(image, records.back()))};
    return true;
  }
  lacking->clear();
  for (const LiveRecoveryRecord* r : missing) {
    // A place of the server's size that no live array claims and that holds this array's record
    // by another name, or nothing.
    auto usable = [&](size_t i) {
      return !claimed[i] && records[i].whole && records[i].length == kRecoveryRecordSize && !describesLive(i);
    };
    long place = -1;
    bool replaces = false;
    const auto own = kept.own.find(r->arrayId);
    for (size_t i = 0; own != kept.own.end() && i < records.size() && place < 0; ++i) {
      if (usable(i) && SameRecord(slots[i], own->second)) place = static_cast<long>(i), replaces = true;
    }
    if (place < 0) {
      long only = -1;
      int candidates = 0;
      for (size_t i = 0; i < records.size(); ++i) {
        if (usable(i) && SameArrayUnnamed(slots[i], r->record)) ++candidates, only = static_cast<long>(i);
      }
      if (candidates == 1) place = only, replaces = true;
    }
    if (place < 0) {
      long only = -1;
      int candidates = 0;
      for (size_t i = 0; i < records.size(); ++i) {
        if (usable(i) && !IsFreePlace(image, records[i]) && SameArrayTransformed(slots[i], r->record))
          ++candidates, only = static_cast<long>(i);
      }
      if (candidates == 1) place = only, replaces = true;
    }
    for (size_t i = 0; i < records.size() && place < 0; ++i) {
      if (usable(i) && IsFreePlace(image, records[i])) place = static_cast<long>(i);
    }
    size_t position = 0;
    if (place < 0 && !FindRecordRoom(image.data(), image.size(), records, kRecoveryRecordSize, &position)) {
      // Without room, the record of an array deleted through this server makes room.
      for (size_t i = 0; i < records.size() && place < 0; ++i) {
        for (uint32_t id : kept.released) {
          const auto gone = kept.own.find(id);
          if (place < 0 && gone != kept.own.end() && usable(i) && SameRecord(slots[i], gone->second))
            place = static_cast<long>(i);
        }
      }
      if (place < 0) {
        lacking->push_back(r);
        continue;
      }
    }
    ArrayRecoveryRecord target = r->record;
    std::memset(target.memberIds, 0, sizeof target.memberIds);  // ids change when disks move
    // A record that takes over its array's earlier one keeps the array's creation time.
    target.creationTime = replaces ? slots[static_cast<size_t>(place)].creationTime : LocalTimeNow();
    if (place >= 0) position = records[static_cast<size_t>(place)].position;
    *change = {position, RecordBytesOf(target)};
    kept.own[r->arrayId] = target;
    return true;
  }
  return false;
}

// Names each array that has no record and was not named before (console and event log), once until
// the set of such arrays changes.
// `busy`: the records could not be stored (a write failed, or another writer kept changing the
// area); else the area has no room for them.
void ReportUnrecorded(int controller, ControllerArea& kept, const std::vector<const LiveRecoveryRecord*>& lacking,
                      bool busy = false) REQUIRES(RecoveryStateLock()) {
  std::set<std::string> now;
  const std::vector<AreaRecord> records = WalkArea(kept.flash.image);
  for (const LiveRecoveryRecord* r : lacking) {
    const std::string name = FieldText(r->record.name, sizeof r->record.name);
    now.insert(name);
    if (kept.unrecorded.count(name) != 0) continue;
    char text[400];
    if (busy) {
      std::snprintf(text, sizeof text,
                    "The array recovery area of controller %d could not be written (a write failed or another writer "
                    "kept changing it): no recovery record is kept for array '%s'",
                    controller, name.c_str());
    } else {
      std::snprintf(text, sizeof text,
                    "The array recovery area of controller %d is full or holds another writer's bytes after its last "
                    "record (%zu records, %zu of %d bytes used): no recovery record is kept for array '%s'",
                    controller, records.size(), RecoveryAreaEnd(records), kFlashConfigAreaSize, name.c_str());
    }
    std::fprintf(stderr, "%sWarning\t   : %s\n", zb::platform::JournalPrefix(zb::platform::kJournalWarning).c_str(), text);
    LogEvent('W', text);
  }
  kept.unrecorded = std::move(now);
}

// The same live records for the same arrays.
bool SameLive(const std::vector<LiveRecoveryRecord>& a, const std::vector<LiveRecoveryRecord>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].arrayId != b[i].arrayId || std::memcmp(&a[i].record, &b[i].record, sizeof a[i].record) != 0) return false;
  }
  return true;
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
  return ReadDriverCapabilityBits().recovery ? 0 : -1;
}

int BackupFlashConfigRecords(int controller, bool append) { return BackupFlashConfigRecordsTo(controller, append, ""); }

int BackupFlashConfigRecordsTo(int controller, bool append, const std::string& path) {
  SectionLockGuard guard(&RecoveryStateLock());
  ControllerArea& kept = Areas()[controller];
  if (!LoadArea(controller, kept)) return -1;
  MirrorFromImage(kept);
  return BackUpMirror(append, true, path);
}

int WriteFlashConfigRecords(int controller) {
  SectionLockGuard guard(&RecoveryStateLock());
  ControllerArea& kept = Areas()[controller];
  if (!LoadArea(controller, kept)) return -1;
  std::vector<ArrayRecoveryRecord> mirror(FlashRecordMirror, FlashRecordMirror + kFlashRecordSlots);
  const bool done = ApplyAll(controller, kept, [&](RecordChange* change) REQUIRES(RecoveryStateLock()) {
    const std::vector<unsigned char>& image = kept.flash.image;
    const std::vector<AreaRecord> records = WalkArea(image);
    for (size_t i = 0; i < records.size() && i < mirror.size(); ++i) {
      const ArrayRecoveryRecord slot = SlotOf(image, records[i]);
      const ArrayRecoveryRecord& want = mirror[i];
      if (!records[i].whole || records[i].length != kRecoveryRecordSize || !IsValidRecoveryRecord(want) ||
          want.length != kRecoveryRecordSize || !IsOwn(kept, slot) || !SameRecord(slot, want) ||
          std::memcmp(&slot, &want, sizeof want) == 0)
        continue;
      *change = {records[i].position, RecordBytesOf(want)};
      return true;
    }
    return false;
  });
  kept.saved = false;  // the next save looks at the records again
  return done ? 0 : -1;
}

int ClearFlashConfigArea(int controller) {
  SectionLockGuard guard(&RecoveryStateLock());
  ControllerArea& kept = Areas()[controller];
  if (!LoadArea(controller, kept)) return -1;
  const bool done = ApplyAll(controller, kept, [&](RecordChange* change) REQUIRES(RecoveryStateLock()) {
    // The last record of this server first, so that the area ends as early as it can.
    const std::vector<unsigned char>& image = kept.flash.image;
    const std::vector<AreaRecord> records = WalkArea(image);
    for (size_t i = records.size(); i-- > 0;) {
      const bool trailingFree = i + 1 == records.size() && IsFreePlace(image, records[i]);
      if (!trailingFree && (!records[i].whole || records[i].length != kRecoveryRecordSize || !IsOwn(kept, SlotOf(image, records[i]))))
        continue;
      *change = FreeChange(image, records, i);
      return true;
    }
    return false;
  });
  kept.restored.clear();
  kept.saved = false;
  return done ? 0 : -1;
}

int RestoreFlashConfigRecords(int controller, const ArrayRecoveryRecord* records, int count) {
  SectionLockGuard guard(&RecoveryStateLock());
  ControllerArea& kept = Areas()[controller];
  if (!LoadArea(controller, kept)) return -1;
  bool noRoom = false;
  const bool done = ApplyAll(controller, kept, [&](RecordChange* change) REQUIRES(RecoveryStateLock()) {
    const std::vector<unsigned char>& image = kept.flash.image;
    const std::vector<AreaRecord> walked = WalkArea(image);
    noRoom = false;
    for (int k = 0; k < count; ++k) {
      const ArrayRecoveryRecord& want = records[k];
      if (!IsValidRecoveryRecord(want) || want.length != kRecoveryRecordSize) continue;
      bool present = false;
      for (const AreaRecord& r : walked) present = present || SameRecord(SlotOf(image, r), want);
      if (present) continue;
      size_t position = 0;
      bool found = false;
      for (const AreaRecord& r : walked) {
        if (!found && IsFreePlace(image, r)) position = r.position, found = true;
      }
      if (!found && !FindRecordRoom(image.data(), image.size(), walked, kRecoveryRecordSize, &position)) {
        noRoom = true;
        continue;
      }
      kept.restored.push_back(want);
      *change = {position, RecordBytesOf(want)};
      return true;
    }
    return false;
  });
  kept.saved = false;
  return !done ? -1 : noRoom ? -2 : 0;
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
    r.arrayId = entry->id;
    r.controller = BuildRecord(*static_cast<RaidArray*>(entry), r.record);
    if (r.controller >= 0) live.push_back(r);
  }
  return live;
}

void StoreRecoveryRecords(const std::vector<LiveRecoveryRecord>& live) {
  SectionLockGuard guard(&RecoveryStateLock());
  std::map<int, std::vector<LiveRecoveryRecord>> byController;
  std::set<std::string> liveDisks;  // the member disks of every live array, by their texts
  for (const LiveRecoveryRecord& r : live) {
    byController[r.controller].push_back(r);
    for (int m = 0; m < std::min<int>(r.record.memberCount, kRecoveryMaxMembers); ++m) {
      const std::string disk = FieldText(r.record.memberTexts[m], sizeof r.record.memberTexts[m]);
      if (!disk.empty()) liveDisks.insert(disk);
    }
  }
  // A controller whose last array went, or that has a deleted array's record to free, is looked at
  // too.
  for (const auto& [controller, kept] : Areas()) {
    if (!kept.stored.empty() || !kept.released.empty()) byController[controller];
  }

  for (const auto& entry : byController) {
    const int controller = entry.first;
    const std::vector<LiveRecoveryRecord>& records = entry.second;
    ControllerArea& kept = Areas()[controller];
    uint64_t stamp = 0;
    const bool unchangedDriver = kept.stampKnown && CurrentStamp(&stamp) && stamp == kept.stamp;
    if (kept.saved && unchangedDriver && kept.released.empty() && SameLive(kept.stored, records)) {
      // No array of this controller changed and no one changed the driver since the last save:
      // no driver call.
      if (kept.fileDue && !kept.flash.image.empty()) {
        MirrorFromImage(kept);
        kept.fileDue = BackUpMirror(false, false) != 0;
      }
      continue;
    }
    // A controller whose last array went is looked at once more: a record of an array that moved
    // away from it is freed there.
    if (records.empty() && kept.released.empty() && kept.stored.empty()) {
      kept.stored.clear();
      kept.saved = true;
      continue;
    }
    if ((!records.empty() && SupportsArrayRecovery(controller) != 0) || !LoadArea(controller, kept)) {
      kept.stored = records;  // no records here: asked again when an array or the driver changes
      kept.saved = true;
      kept.stampKnown = CurrentStamp(&kept.stamp);
      continue;
    }
    std::vector<const LiveRecoveryRecord*> lacking;
    const bool done = ApplyAll(controller, kept, [&](RecordChange* change) REQUIRES(RecoveryStateLock()) {
      return NextLiveChange(kept, records, liveDisks, change, &lacking);
    });
    if (!done) {
      std::fprintf(stderr, "%sError      : the recovery records of controller %d could not be stored\n",
                   zb::platform::JournalPrefix(zb::platform::kJournalError).c_str(), controller);
      kept.saved = false;
      // Each array whose record the area does not hold (as last read; all when unknown) is named.
      std::vector<const LiveRecoveryRecord*> unstored;
      const std::vector<AreaRecord> walked = WalkArea(kept.flash.image);
      for (const LiveRecoveryRecord& r : records) {
        bool held = false;
        for (const AreaRecord& a : walked) held = held || (a.whole && SameRecord(SlotOf(kept.flash.image, a), r.record));
        if (!held) unstored.push_back(&r);
      }
      ReportUnrecorded(controller, kept, unstored, true);
      continue;  // the next save tries again
    }
    ReportUnrecorded(controller, kept, lacking);
    kept.stored = records;
    kept.saved = true;
    MirrorFromImage(kept);
    kept.fileDue = BackUpMirror(false) != 0;
  }
}

void ReleaseArrayRecoveryRecord(uint32_t arrayId) {
  SectionLockGuard guard(&RecoveryStateLock());
  for (auto& [controller, kept] : Areas()) {
    if (kept.own.count(arrayId) == 0) continue;
    kept.released.insert(arrayId);
    kept.saved = false;
  }
}

std::vector<std::string> UnrecordedArrays(int controller) {
  SectionLockGuard guard(&RecoveryStateLock());
  const auto it = Areas().find(controller);
  if (it == Areas().end()) return {};
  return std::vector<std::string>(it->second.unrecorded.begin(), it->second.unrecorded.end());
}

void ForgetRecoveryAreas() {
  SectionLockGuard guard(&RecoveryStateLock());
  // A write that a crash cut short is settled before anything reads an area.
  FinishInterruptedRecoveryWrite(NotePath());
  const int controllers = DeviceApi::GetControllerCount(0);
  for (int c = 0; c < controllers; ++c) FreeUntaggedRecord(c);
  Areas().clear();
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
    if (kept.flash.image.empty() && !LoadArea(c, kept)) continue;
    FillSlots(kept.flash.image, &RecoveryTable[kFlashRecordSlots * c], kFlashRecordSlots);
    const std::vector<AreaRecord> records = WalkArea(kept.flash.image);
    for (size_t i = kFlashRecordSlots; i < records.size(); ++i) beyond.push_back(SlotOf(kept.flash.image, records[i]));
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
