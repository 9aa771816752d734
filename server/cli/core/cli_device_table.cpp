/*
 * Keeps the process-wide table that maps short names to device ids, and builds those names from
 * what the driver reports. A refresh clears the table, adds the disks, then numbers the arrays
 * with their sub-arrays and transform targets; lookups scan from the top until a row with id 0. A
 * refresh must therefore come before any lookup, and it can give a name to a different device than
 * before. The record helpers at the end go to the driver on each call and do not use the table.
 */
#include "server/cli/core/cli_device_table.h"

#include <cstdio>
#include <cstring>

#include "server/model/device_api.h"
#include "server/model/device_format.h"
#include "server/model/device_record.h"

namespace zb {

CliDeviceEntry CliDeviceTable[kCliDeviceRows];

namespace {

constexpr uint8_t kKindArray = 1;
constexpr uint8_t kKindDisk = 2;

// The refresh in progress: the next row to fill.
class TableFiller {
 public:
  // Clearing every row first means that the row after the last one added has id 0, which ends the
  // scans; no terminator is written separately.
  TableFiller() { std::memset(CliDeviceTable, 0, sizeof CliDeviceTable); }
  // Adds a row; false once the table is full (then the refresh must end).
  bool Add(const char* name, uint32_t id) {
    if (full_) return false;
    CliDeviceEntry& row = CliDeviceTable[next_++];
    const size_t n = strnlen(name, sizeof row.name - 1);
    std::memcpy(row.name, name, n);
    row.name[n] = 0;
    row.deviceId = static_cast<int32_t>(id);
    // The row that fills the table is kept although the result is false. A table with all 512 rows
    // in use has no row with id 0, so scans must also stop at the array bound.
    if (next_ >= kCliDeviceRows) {
      std::fprintf(stderr, "ERROR: %s\n", "Too many devices.");
      full_ = true;
      return false;
    }
    return true;
  }
  bool Full() const { return full_; }

 private:
  int next_ = 0;
  bool full_ = false;
};

// Adds the row of a disk whose record is already read (null: read it for the name).
bool AddDisk(TableFiller& table, uint32_t id, const NvlDeviceInfoV4* info = nullptr) {
  // Starts empty because the formatters write nothing for an unreadable record or a device that is
  // not a disk. Such a device still gets a row, but no word can find it, since lookups need a
  // leading digit.
  char name[16] = {};
  if (info != nullptr) {
    FormatDiskNameOf(*info, name);
  } else {
    FormatDiskName(id, name);
  }
  return table.Add(name, id);
}

void AddDisksFromList(TableFiller& table) {
  uint32_t ids[128] = {};
  const int count = DeviceApi::GetPhysicalDevices(0, ids, 128);
  // The count is checked against the buffer as well, and a negative count runs no pass.
  for (int i = 0; i < count && i < 128; ++i) {
    if (!IsValidDeviceId(ids[i])) continue;
    NvlDeviceInfoV4 info;
    if (!ReadCliDeviceInfo(ids[i], &info)) continue;
    if (!AddDisk(table, ids[i], &info)) return;
  }
}

void AddDisksByChannel(TableFiller& table) {
  const int controllers = DeviceApi::GetControllerCount(0);
  for (int c = 0; c < controllers; ++c) {
    NvlControllerInfoV2 controller;
    std::memset(&controller, 0, sizeof controller);
    if (DeviceApi::GetControllerInfoV2(0, c, &controller) != 0 || controller.channel_count < 1) continue;
    for (int ch = 0; ch < controller.channel_count; ++ch) {
      uint32_t ids[15] = {};
      int n = 0;
      NvlChannelInfoV2 v2;
      std::memset(&v2, 0, sizeof v2);
      NvlChannelInfo v1;
      std::memset(&v1, 0, sizeof v1);
      // The newer call gives up to 15 ids per channel; when it fails, the older one gives just a
      // master and a slave. A channel that answers neither is skipped.
      if (DeviceApi::GetChannelInfoV2(0, c, ch, &v2) == 0) {
        for (int i = 0; i < 15; ++i) ids[n++] = v2.device_ids[i];
      } else if (DeviceApi::GetChannelInfo(0, c, ch, &v1) == 0) {
        ids[n++] = v1.master_id;
        ids[n++] = v1.slave_id;
      } else {
        continue;
      }
      for (int i = 0; i < n; ++i) {
        if (!IsValidDeviceId(ids[i])) continue;
        if (!AddDisk(table, ids[i])) return;
      }
    }
  }
}

void AddArrays(TableFiller& table) {
  uint32_t ids[64] = {};
  const int count = DeviceApi::GetLogicalDevices(0, ids, 64);
  // Both linked counters run on over the whole refresh, while `sub` restarts for each array. If
  // arrays 1 and 3 have targets, these are named "1.1" and "3.2".
  int linked = 0;     // d
  int linkedSub = 0;  // m
  int number = 0;     // b
  char name[48];
  for (int i = 0; i < count && i < 64; ++i) {
    if (!IsValidDeviceId(ids[i])) continue;
    NvlDeviceInfoV4 info;
    if (!ReadCliDeviceInfo(ids[i], &info) || info.kind != kKindArray) continue;
    // Counted only after the record was read and found to be an array, so skipped ids leave no
    // gaps in the numbers.
    ++number;
    std::snprintf(name, sizeof name, "%d", number);
    if (!table.Add(name, ids[i])) return;
    if (HasSubArrayMembers(ids[i])) {
      int sub = 0;
      for (int m = 0; m < info.array.member_count && m < 64; ++m) {
        NvlDeviceInfoV4 member;
        if (!ReadCliDeviceInfo(info.array.members[m], &member) || member.kind != kKindArray) continue;
        ++sub;
        std::snprintf(name, sizeof name, "%d-%d", number, sub);
        if (!table.Add(name, info.array.members[m])) return;
      }
    }
    const uint32_t target = info.array.transform_target;
    if (!IsValidDeviceId(target)) continue;
    ++linked;
    std::snprintf(name, sizeof name, "%d.%d", number, linked);
    if (!table.Add(name, target)) return;
    NvlDeviceInfoV4 link;
    if (!ReadCliDeviceInfo(target, &link) || link.kind != kKindArray) continue;
    for (int m = 0; m < link.array.member_count && m < 64; ++m) {
      NvlDeviceInfoV4 member;
      if (!ReadCliDeviceInfo(link.array.members[m], &member) || member.kind != kKindArray) continue;
      ++linkedSub;
      std::snprintf(name, sizeof name, "%d.%d.%d", number, linked, linkedSub);
      if (!table.Add(name, link.array.members[m])) return;
    }
  }
}

}  // namespace

bool ReadCliDeviceInfo(uint32_t id, NvlDeviceInfoV4* info) {
  // Fields that the driver does not fill read as 0 instead of stack contents.
  std::memset(info, 0, sizeof *info);
  return DeviceApi::GetDeviceInfoV4(0, id, info) == 0;
}

namespace {
// The driver's controller count while a refresh names its disks; -1 outside a refresh.
int RefreshControllers = -1;
}  // namespace

void RefreshCliDeviceNames() {
  // Asked once here so that naming each disk does not ask the driver again; it goes back to -1 at
  // the end, so later calls outside a refresh get a current count.
  RefreshControllers = DeviceApi::GetControllerCount(0);
  TableFiller table;
  // Zero enclosures still selects the list; only a negative answer leads to the walk by channel.
  if (DeviceApi::GetEnclosureCount(0, 0) >= 0) {
    AddDisksFromList(table);
  } else {
    AddDisksByChannel(table);
  }
  if (!table.Full()) AddArrays(table);
  RefreshControllers = -1;
}

namespace {
bool FreshNames = false;
}  // namespace

void MarkCliDeviceNamesFresh() { FreshNames = true; }

// The mark works once: a second call without a new mark gives false, so the caller rebuilds the
// table.
bool TakeFreshCliDeviceNames() {
  const bool fresh = FreshNames;
  FreshNames = false;
  return fresh;
}

// Ids are stored as signed values, so one with the top bit set comes back negative. Callers must
// compare with 0, not test for a positive result.
int32_t FindCliDeviceId(const char* word) {
  if (word == nullptr || word[0] < '0' || word[0] > '9') return 0;
  for (const CliDeviceEntry& row : CliDeviceTable) {
    if (row.deviceId == 0) return 0;
    if (std::strcmp(row.name, word) == 0) return row.deviceId;
  }
  return 0;
}

// The pointer leads into the table, so the next refresh changes the text behind it. Id 0 gives
// null, as the end of the table is tested first.
const char* GetCliDeviceName(int32_t id) {
  for (const CliDeviceEntry& row : CliDeviceTable) {
    if (row.deviceId == 0) return nullptr;
    if (row.deviceId == id) return row.name;
  }
  return nullptr;
}

void FormatDiskName(uint32_t id, char out[16]) {
  NvlDeviceInfoV4 info;
  if (!ReadCliDeviceInfo(id, &info)) return;
  FormatDiskNameOf(info, out);
}

void FormatDiskNameOf(const NvlDeviceInfoV4& info, char out[16]) {
  if (info.kind != kKindDisk) return;
  const int controllers = RefreshControllers >= 0 ? RefreshControllers : DeviceApi::GetControllerCount(0);
  // One driver ordinal covers all controllers of the driver: with more than one, each disk is named
  // by its own controller's number (as "query controllers" lists it), so that no two share a name.
  const int controller = controllers > 1 ? info.disk.controller + 1 : ControllerNumber(info.disk.controller);
  const uint32_t f = info.disk.flags;
  const int p = info.disk.channel + 1;
  const int t = info.disk.device + 1;
  // Without PortLocation the other two flags are not looked at. With controller number 2, channel
  // 0 and device 2, the forms are "2/1/3", "2/E1/3" in an enclosure and "2/1" for a port alone.
  if ((f & DiskFlag::PortLocation) == 0) {
    std::snprintf(out, 16, "%d/%d/%d", controller, p, t);
  } else if (f & DiskFlag::InEnclosure) {
    std::snprintf(out, 16, "%d/E%d/%d", controller, p, t);
  } else if (f & DiskFlag::ThreePartLocation) {
    std::snprintf(out, 16, "%d/%d/%d", controller, p, t);
  } else {
    std::snprintf(out, 16, "%d/%d", controller, p);
  }
}

namespace {

// The RAID type of the first member that is an array: -1 none; 0 the walk met an unreadable member.
int FirstArrayMemberType(const NvlDeviceInfoV4& array) {
  for (int m = 0; m < array.array.member_count && m < 64; ++m) {
    NvlDeviceInfoV4 member;
    // An unreadable member ends the walk with the same -1 as no array member, so both callers then
    // answer 0.
    if (!ReadCliDeviceInfo(array.array.members[m], &member)) return -1;
    if (member.kind == kKindArray) return member.array.raid_type;
  }
  return -1;
}

}  // namespace

int HasSubArrayMembers(uint32_t id) {
  NvlDeviceInfoV4 info;
  if (!ReadCliDeviceInfo(id, &info) || info.kind != kKindArray || info.array.member_count == 0) return 0;
  return FirstArrayMemberType(info) >= 0 ? 1 : 0;
}

// The record is the caller's, but its members are read from the driver on each call.
int GetCompositeLevel(const NvlDeviceInfoV4& array) {
  const int type = FirstArrayMemberType(array);
  if (type < 0) return 0;
  if (type == 2) return 2;
  if (type == 3) return 3;
  return 1;
}

// Array names are built with '-' and '.' only, so the slash is enough to tell them apart; the
// table is not searched.
bool IsDiskName(const char* name) { return name != nullptr && std::strchr(name, '/') != nullptr; }

}  // namespace zb
