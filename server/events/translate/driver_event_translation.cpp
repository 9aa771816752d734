/*
 * Turns one binary driver event into a log record with a severity, a controller number and an
 * English sentence. The device is read first, because whether it is an array or a disk decides the
 * wording and whether some events are reported at all. Translation also has side effects: it can
 * refresh the slot status, rewrite recovery records on the member disks and ask the driver library
 * to enumerate a device again. A result of -1 means that there is nothing to log, even though such
 * a side effect may have happened and the output record may be partly filled.
 */
#include "server/events/translate/driver_event_translation.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "server/core/runtime/server_state.h"
#include "server/events/translate/member_prefix_name.h"
#include "server/model/array_recovery.h"
#include "server/model/device_api.h"
#include "server/model/device_format.h"
#include "server/model/device_record.h"

namespace zb {

namespace {

constexpr size_t kNameSize = 64;
constexpr uint32_t kSlotFailedBit = 0x40;
constexpr uint32_t kSlotPluggedBit = 0x1000000;

// Clears the structure before asking, so no fields of an earlier device remain in it. Its contents
// count only when this returns true.
bool ReadInfo(uint32_t id, NvlDeviceInfoV4& info) {
  std::memset(&info, 0, sizeof info);
  return DeviceApi::GetDeviceInfoV4(0, id, &info) == 0;
}

// Fields of the driver event by their offsets in the 44-byte record.
uint8_t EventByte(const NvlDriverEvent& e, size_t offset) { return record::Byte(&e, offset); }
uint64_t EventLba(const NvlDriverEvent& e, size_t offset) { return record::Get<uint64_t>(&e, offset); }

std::string DiskText(uint32_t id) {
  std::string text;
  DescribeDiskLocation(id, text);
  return text;
}

// Policies 1 and 2 map to 0x84 and 0x88; any other value gives the bare 0x80.
uint8_t CachePolicyCode(uint8_t policy) {
  if (policy == 1) return 0x84;
  if (policy == 2) return 0x88;
  return 0x80;
}

// Combines the level of a composite with that of its members. RAID 0 over RAID 5 is stored as RAID
// 50, RAID 0 over anything else as RAID 10, and RAID 1 over RAID 0 as RAID 01. Other parents keep
// their own level.
uint8_t CompositeCode(uint8_t parent, uint8_t member) {
  if (parent == NVL_RAID_0) return member == NVL_RAID_5 ? NVL_RAID_50 : NVL_RAID_10;
  if (parent == NVL_RAID_1 && member == NVL_RAID_0) return NVL_RAID_01;
  return parent;
}

// Appends a disk and its serial number at position count. Disks beyond kRecoveryMaxMembers are
// dropped without advancing count, so the totals derived from it describe only the entries stored.
void AddDisk(ArrayRecoveryRecord& r, int& count, uint32_t disk) {
  if (count >= kRecoveryMaxMembers) return;
  r.memberIds[count] = disk;
  std::string serial;
  GetDiskSerialText(disk, serial);
  // Copies at most one byte less than the field holds. The terminator comes from the zeroed
  // record, so the caller must clear the record first.
  std::memcpy(r.memberTexts[count], serial.data(), std::min(serial.size(), sizeof r.memberTexts[count] - 1));
  ++count;
}

void SetName(ArrayRecoveryRecord& r, const std::string& name) {
  std::memcpy(r.name, name.data(), std::min(name.size(), sizeof r.name - 1));
}

// Rewrites the recovery record of an array whose rebuild or background initialisation completed
// on each of its member devices. Results are not reported.
void RewriteRecoveryRecord(const NvlDeviceInfoV4& array) {
  ArrayRecoveryRecord r;
  std::memset(&r, 0, sizeof r);
  r.tag = kRecoveryTag;
  r.length = kRecoveryRecordSize;
  int count = 0;
  const uint32_t parentId = devinfo::ParentId(array);
  NvlDeviceInfoV4 parent;
  // For a member of a composite the record describes the whole composite: its name, capacity and
  // level, and the disks of all its readable member arrays.
  if (IsValidDeviceId(parentId) && ReadInfo(parentId, parent)) {
    SetName(r, devinfo::ArrayName(parent));
    r.capacity = devinfo::Capacity(parent);
    r.raidType = CompositeCode(devinfo::RaidType(parent), devinfo::RaidType(array));
    r.blockShift = devinfo::BlockShift(parent);
    for (int s = 0; s < devinfo::MemberCount(parent); ++s) {
      NvlDeviceInfoV4 sub;
      // An unreadable member array is left out, and the record is still written with the disks of
      // the others.
      if (!ReadInfo(devinfo::MemberId(parent, s), sub)) continue;
      const int n = devinfo::MemberCount(sub);
      for (int i = 0; i < n; ++i) AddDisk(r, count, devinfo::MemberId(sub, i));
      // Overwritten on each pass, so the last readable member array decides. Two mirrors of two
      // disks give 2 here and 4 for totalDisks.
      r.subArrayDisks = static_cast<uint8_t>(n);
    }
    r.totalDisks = static_cast<uint8_t>(count);
  } else {
    // A plain array describes itself. The cache policy is filled only in this branch, and
    // totalDisks and subArrayDisks keep the zero from the memset.
    SetName(r, devinfo::ArrayName(array));
    r.raidType = devinfo::RaidType(array);
    r.capacity = devinfo::Capacity(array);
    r.blockShift = devinfo::BlockShift(array);
    r.cachePolicyCode = CachePolicyCode(devinfo::CachePolicy(array));
    for (int i = 0; i < devinfo::MemberCount(array); ++i) AddDisk(r, count, devinfo::MemberId(array, i));
  }
  r.memberCount = static_cast<uint8_t>(count);
  PackedTime now = 0;
  GetPackedLocalTime(&now);
  r.creationTime = now;

  // Walks the members of the array that finished, not of its parent, so the other halves of a
  // composite are not written here.
  for (int i = 0; i < devinfo::MemberCount(array); ++i) {
    const uint32_t member = devinfo::MemberId(array, i);
    // Each member gets two requests in this order: sub 0 carries the record, then sub 1 follows
    // with empty data.
    NvlConfigRegAccess access;
    std::memset(&access, 0, sizeof access);
    access.device_id = member;
    access.op = 4;
    access.sub = 0;
    std::memcpy(access.data, &r, sizeof r);
    DeviceApi::AccessConfigReg(&access);
    // Cleared again so that the second request does not carry the record along.
    std::memset(&access, 0, sizeof access);
    access.device_id = member;
    access.op = 4;
    access.sub = 1;
    DeviceApi::AccessConfigReg(&access);
  }
}

// The attribute has the compiler check the arguments against the format, as it does for printf.
void Format(EventRecord* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Format(EventRecord* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Text that is too long is cut to the field and still terminated.
  std::vsnprintf(out->text, sizeof out->text, format, args);
  va_end(args);
}

}  // namespace

int TranslateDriverEvent(const NvlDriverEvent* event, EventRecord* out) {
  if (event == nullptr || out == nullptr) return -1;
  const NvlDriverEvent& e = *event;
  const uint32_t id = e.device_id;
  char name[kNameSize] = {};
  MemberPrefixName(id, name);

  // From here on the old contents of the output are gone, also when the function later returns -1.
  std::memset(out, 0, sizeof *out);
  const int controller = GetDeviceControllerIndex(id);
  // Controllers are numbered from 1 in the record, and 0 stands for unknown. Index 254 becomes
  // 255, the largest value that fits; index 255 would wrap to 0 and is therefore excluded.
  out->controller = controller >= 0 && controller < 255 ? static_cast<uint8_t>(controller + 1) : 0;
  // Keeps the raw event next to the text, starting behind its first four bytes.
  std::memcpy(out->eventData, reinterpret_cast<const uint8_t*>(&e) + 4, kEventDataSize);
  out->flags = kEventFromDriver;

  NvlDeviceInfoV4 info;
  const bool readable = ReadInfo(id, info);
  // Tapes and the other non-disk devices (reported as tapes) yield no event.
  if (readable && devinfo::DeviceType(info) == NVL_DEVTYPE_TAPE) return -1;

  // Runs before the switch, so the slot is refreshed even for events that end in -1 further down.
  // Failure events (1 and 22) and plug-in events (2) pass an extra bit; the others pass 0.
  if (ServerState.sepReady.load() != 0) {
    if (SlotStatusHooks* hooks = DeviceApi::GetSlotStatusHooks()) {
      uint32_t extra = 0;
      if (e.type == 1 || e.type == 22) extra = kSlotFailedBit;
      if (e.type == 2) extra = kSlotPluggedBit;
      hooks->RefreshSlotStatus(id, extra);
    }
  }

  // A device that cannot be read counts as not an array. Array events about it are dropped, while
  // events such as a disk failure are still reported, since a failed disk may no longer answer.
  const bool array = readable && devinfo::Kind(info) == NVL_KIND_ARRAY;
  // Byte 12 has this meaning only for events 4, 5, 6 and 8. Other types keep different data at the
  // same offset, so the value must not be used for them.
  const bool background = EventByte(e, 12) != 0;
  const char* task = background ? "initializing (background)" : "rebuilding";
  const std::string disk = array ? std::string() : DiskText(id);
  const char* d = disk.c_str();
  switch (e.type) {
    case 1: out->type = kEventError; Format(out, "Disk %s failed.", d); break;
    case 2: out->type = kEventInformation; Format(out, "Plugging device detected.(%s)", d); break;
    case 3:
      // Byte 14 chooses between warning and error, and byte 13 between read and write. The block
      // address follows at offset 16 and the sector count at 24.
      out->type = EventByte(e, 14) != 0 ? kEventWarning : kEventError;
      Format(out, "An %s error occured on the disk %s: LBA 0x%" PRIx64 " sectors 0x%x.", EventByte(e, 13) ? "read" : "write",
             d, EventLba(e, 16), record::Get<uint32_t>(&e, 24));
      break;
    case 4: if (!array) return -1; out->type = kEventInformation; Format(out, "Array '%s' %s started.", name, task); break;
    case 5: if (!array) return -1; out->type = kEventWarning; Format(out, "Array '%s' %s aborted.", name, task); break;
    case 6:
      if (!array) return -1;
      // Only arrays with this state bit have recovery records to bring up to date. The rewrite
      // ignores its own failures, so the completion is logged in either case.
      if (devinfo::ArrayState(info) & ArrayStateBit::KeepsRecovery) RewriteRecoveryRecord(info);
      out->type = kEventInformation;
      Format(out, "Array '%s' %s completed.", name, task);
      break;
    case 7: {
      NvlDeviceInfoV4 other;
      // The event's own device is the spare disk; the id at offset 12 names the other device,
      // whose text is shown as the array. If that one cannot be read, the event is dropped.
      if (!ReadInfo(record::Get<uint32_t>(&e, 12), other)) return -1;
      out->type = kEventWarning;
      Format(out, "Spare disk %s took over.(Array: %s)", DiskText(id).c_str(), record::Text(&other, 44, 16).c_str());
      break;
    }
    case 8: if (!array) return -1; out->type = kEventWarning; Format(out, "Array '%s' %s failed.", name, task); break;
    case 9:
      // Events 9, 10 and 12 serve arrays and disks alike: an array is "verified" and a disk is
      // "checked". An unreadable device is dropped, because it is not known which wording applies.
      if (!readable) return -1;
      out->type = kEventInformation;
      if (array) Format(out, "Array '%s' verifying started.", name); else Format(out, "Start to check disk(%s)", d);
      break;
    case 10:
      if (!readable) return -1;
      out->type = kEventWarning;
      if (array) Format(out, "Array '%s' verifying aborted.", name); else Format(out, "Stop checking disk(%s)", d);
      break;
    case 11: if (!array) return -1; out->type = kEventWarning; Format(out, "Array '%s' verifying failed.", name); break;
    case 12:
      if (!readable) return -1;
      out->type = kEventInformation;
      if (array) Format(out, "Array '%s' verifying completed.", name); else Format(out, "Finished to check disk(%s)", d);
      break;
    case 13: if (!array) return -1; out->type = kEventInformation; Format(out, "Array '%s' initializing (foreground) started.", name); break;
    case 14:
    case 15: {
      std::string shown;
      // The event may carry the array's name itself, in up to 32 bytes from offset 12. That name
      // comes first, so the message works even if the array can no longer be read; without either
      // name there is nothing to report.
      if (EventByte(e, 12) != 0) {
        shown = record::Text(&e, 12, 32);
      } else {
        shown = name;
        if (shown.empty()) return -1;
      }
      out->type = kEventWarning;
      Format(out, e.type == 14 ? "Array '%s' initializing (foreground) aborted." : "Array '%s' initializing (foreground) failed.",
             shown.c_str());
      break;
    }
    case 16: if (!array) return -1; out->type = kEventInformation; Format(out, "Array '%s' initializing (foreground) completed.", name); break;
    case 17: if (!array) return -1; out->type = kEventWarning; Format(out, "Array '%s' data is not consistent.", name); break;
    case 18: if (!array) return -1; out->type = kEventInformation; Format(out, "Array '%s' expanding/migrating started.", name); break;
    case 19: if (!array) return -1; out->type = kEventInformation; Format(out, "Array '%s' expanding/migrating paused.", name); break;
    case 20: if (!array) return -1; out->type = kEventError; Format(out, "Array '%s' expanding/migrating failed.", name); break;
    case 21:
      if (!readable) return -1;
      // Done before the array check, so any readable device is enumerated again even when no event
      // is logged for it.
      nvl_reenumerate_device(id);
      if (!array) return -1;
      out->type = kEventInformation;
      Format(out, "Array '%s' expanding/migrating completed.", name);
      break;
    case 22: out->type = kEventError; Format(out, "Device %s SMART test result: FAILED!", d); break;
    case 23: out->type = kEventInformation; Format(out, "Device %s SMART test result: PASSED!", d); break;
    case 24:
      // In the repair events the block address lies at offset 12 and a 16-bit sector count at 20.
      // Byte 22 lowers the severity of a failed repair from error to warning.
      out->type = EventByte(e, 22) != 0 ? kEventWarning : kEventError;
      Format(out, "Failed to repaired bad sector on disk %s: LBA 0x%" PRIx64 " sectors 0x%x .", d, EventLba(e, 12),
             static_cast<unsigned>(record::Get<uint16_t>(&e, 20)));
      break;
    case 25:
      out->type = kEventInformation;
      Format(out, "Successfully repaired bad sector on disk %s: LBA 0x%" PRIx64 " sectors 0x%x .", d, EventLba(e, 12),
             static_cast<unsigned>(record::Get<uint16_t>(&e, 20)));
      break;
    case 26: out->type = kEventError; Format(out, "Failed to erase device '%s'.", d); break;
    case 27: out->type = kEventInformation; Format(out, "Device '%s' erased successfully.", d); break;
    case 28:
      out->type = kEventError;
      Format(out, "An error occurred in rebuilding progress on disk %s: LBA 0x%" PRIx64 " sectors 0x%x. continued", d,
             EventLba(e, 12), static_cast<unsigned>(record::Get<uint16_t>(&e, 20)));
      break;
    case 31: out->type = kEventWarning; Format(out, "Request to the disk %s is timed out.", d); break;
    case 32: out->type = kEventWarning; Format(out, "An unplug-plugin operation is detected on the disk %s.", d); break;
    // Types without a case, such as 29 and 30, are not logged.
    default: return -1;
  }
  return 0;
}

}  // namespace zb
