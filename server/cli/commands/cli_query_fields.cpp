/*
 * Turns driver records of disks and arrays into the texts that "query" prints, and finds the
 * controller behind a device. The formatters work on a record the caller has already read, but a
 * type 1 array makes the array formatter read member records from the driver as well. The
 * controller lookup reads its own records, going down from an array to its disks. No results are
 * kept between calls.
 */
#include "server/cli/commands/cli_query_fields.h"

#include <cstdio>
#include <cstring>

#include "nvllink/nvllink.h"
#include "server/cli/core/cli_device_table.h"
#include "server/core/runtime/driver_table.h"
#include "server/core/runtime/server_state.h"
#include "server/core/runtime/trim_blanks.h"
#include "server/model/device_record.h"

namespace zb {

namespace {

// Sectors count as 512 bytes and gigabytes are decimal: 1953525168 sectors are 1000204886016 bytes
// and give "1000.20".
std::string Gigabytes(uint64_t sectors) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(sectors * 512ULL) * 1e-9);
  return text;
}

std::string GigabytesOrZero(uint64_t sectors) { return sectors == 0 ? std::string("0") : Gigabytes(sectors); }

// The on bit counts only when the supported bit is set: for read-ahead, a byte of 0x02 gives "--",
// 0x01 "disabled" and 0x03 "enabled".
std::string Feature(uint8_t features, uint8_t supported, uint8_t on) {
  if ((features & supported) == 0) return "--";
  return (features & on) ? "enabled" : "disabled";
}

// Exchanges the two bytes of each pair, so "BADC" becomes "ABCD", then cuts at the first zero
// byte. The field need not be terminated, hence the explicit count; trailing blanks stay.
std::string Swapped(const char* bytes, int count) {
  std::string text(static_cast<size_t>(count), '\0');
  for (int i = 0; i + 1 < count; i += 2) {
    text[static_cast<size_t>(i)] = bytes[i + 1];
    text[static_cast<size_t>(i + 1)] = bytes[i];
  }
  text.resize(strnlen(text.c_str(), static_cast<size_t>(count)));
  return text;
}

std::string Percent(uint32_t hundredths) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f%%", static_cast<double>(hundredths) * 0.01);
  return text;
}

}  // namespace

void FormatDiskFields(const NvlDeviceInfoV4& info, DiskFieldTexts* out) {
  const NvlDiskInfoPart& d = info.disk;
  out->capacity = Gigabytes(info.capacity);
  out->totalFree = GigabytesOrZero(d.total_free);
  out->largestFree = GigabytesOrZero(d.largest_free);
  bool member = false;
  // The record is packed: read each id by value, never through a reference to the array.
  for (size_t i = 0; i < sizeof d.array_ids / sizeof d.array_ids[0]; ++i) {
    const uint32_t id = d.array_ids[i];
    member = member || IsValidDeviceId(id);
  }
  out->membership = member ? "RAID" : "SINGLE";
  const uint32_t f = d.flags;
  // The first flag that matches wins, so a disabled spare prints "DISABLED"; reordering these
  // tests changes the shown state.
  if (f & DiskFlag::Disabled) {
    out->state = "DISABLED";
  } else if (f & DiskFlag::Legacy) {
    out->state = "LEGACY";
  } else if (f & DiskFlag::Spare) {
    out->state = "SPARE";
  } else if (f & DiskFlag::Uninitialized) {
    out->state = "UNINITIALIZED";
  } else if (f & DiskFlag::Boot) {
    out->state = "BOOT";
  } else {
    out->state = "NORMAL";
  }
  out->readAhead = Feature(d.features, 0x01, 0x02);
  out->writeCache = Feature(d.features, 0x04, 0x08);
  out->tcq = Feature(d.features, 0x10, 0x20);
  out->ncq = Feature(d.features, 0x40, 0x80);
  out->serial = Swapped(d.serial, 20);
  out->firmware = Swapped(d.firmware, 8);
  // One zero byte longer than the field, so a model that fills the field is still terminated when
  // it is trimmed.
  char model[sizeof d.model + 1] = {};
  std::memcpy(model, d.model, sizeof d.model);
  TrimBlanks(model);
  out->model.assign(model, strnlen(model, 64));
}

void FormatArrayFields(const NvlDeviceInfoV4& info, ArrayFieldTexts* out) {
  const NvlArrayInfoPart& a = info.array;
  out->name.assign(a.name, strnlen(a.name, 16));
  switch (a.raid_type) {
    case 1: {
      // Type 1 is a stripe over disks or over arrays; the first member that is an array decides,
      // and without one the text stays "RAID0".
      const int composite = GetCompositeLevel(info);
      out->type = composite == 2 ? "RAID10" : composite == 3 ? "RAID50" : "RAID0";
      break;
    }
    case 2: out->type = "RAID1"; break;
    case 3: out->type = "RAID5"; break;
    case 4: out->type = "RAID6"; break;
    case 5: out->type = "RAID3"; break;
    case 6: out->type = "RAID4"; break;
    case 7: out->type = "JBOD"; break;
    case 8: out->type = "RAID1E"; break;
    default: out->type = "UNKNOWN"; break;
  }
  const uint32_t s = a.state;
  // Several bits can be set at once and the first test that holds wins. NeedsRebuild with Running
  // is "REBUILDING"; without Running it falls through to "CRITICAL", unless a verify, migrate or
  // init bit catches it first.
  if (s & ArrayStateBit::Disabled) {
    out->status = "DISABLED";
  } else if (s & ArrayStateBit::Transforming) {
    out->status = "EXP/MIG";
  } else if ((s & ArrayStateBit::NeedsRebuild) && (s & ArrayStateBit::Running)) {
    out->status = "REBUILDING";
  } else if (s & ArrayStateBit::Verifying) {
    out->status = "VERIFYING";
  } else if (s & ArrayStateBit::NeedsMigrating) {
    out->status = "NEED EXP/MIG";
  } else if (s & ArrayStateBit::NeedsInit) {
    out->status = (s & ArrayStateBit::ForegroundInit) ? "INIT(F)" : (s & ArrayStateBit::Running) ? "INIT(B)" : "UNINITIALIZED";
  } else if (s & (ArrayStateBit::NeedsRebuild | ArrayStateBit::Critical)) {
    out->status = "CRITICAL";
  } else {
    out->status = "NORMAL";
  }
  char text[64];
  if (a.block_shift == 0 || a.raid_type == 2 || a.raid_type == 5 || a.raid_type == 7 || a.block_shift > 31) {
    out->blockSize = "--";
  } else {
    // The test above keeps the shift within an int; a block_shift of 7 gives 1 << 6, so "64k".
    std::snprintf(text, sizeof text, "%dk", 1 << (a.block_shift - 1));
    out->blockSize = text;
  }
  // Code 0 gives "512B" and code 3 "4096B"; codes from 16 up are not shifted and give "0B".
  std::snprintf(text, sizeof text, "%dB", a.sector_code < 16 ? 512 << a.sector_code : 0);
  out->sectorSize = text;
  out->capacity = Gigabytes(info.capacity);
  // NeedsInit alone means that no init is under way, so it does not count as progress.
  const bool initializing = (s & ArrayStateBit::NeedsInit) && (s & (ArrayStateBit::ForegroundInit | ArrayStateBit::Running));
  if ((s & ArrayStateBit::Verifying) || initializing || ((s & ArrayStateBit::NeedsRebuild) && (s & ArrayStateBit::Running))) {
    out->progress = Percent(a.progress);
  } else if (s & ArrayStateBit::Transforming) {
    out->progress = Percent(a.transform_progress);
  } else {
    out->progress = "--";
  }
  switch (info.cache_policy) {
    case 1: out->cachePolicy = "WT"; break;
    case 2: out->cachePolicy = "WB"; break;
    case 0: out->cachePolicy = "NONE"; break;
    default: out->cachePolicy = "--"; break;
  }
}

namespace {

// Searches depth first and passes over members that yield no controller. The depth limit allows
// five levels, which also ends the recursion if arrays refer to each other in a circle.
int ControllerOf(uint32_t id, int depth) {
  NvlDeviceInfoV4 info;
  if (depth > 4 || !ReadCliDeviceInfo(id, &info)) return -1;
  if (info.kind == 2) return info.disk.controller;
  if (info.kind != 1) return -1;
  for (int m = 0; m < info.array.member_count && m < 64; ++m) {
    const uint32_t member = info.array.members[m];
    if (!IsValidDeviceId(member)) continue;
    const int c = ControllerOf(member, depth + 1);
    if (c >= 0) return c;
  }
  return -1;
}

}  // namespace

int GetCliDeviceController(uint32_t id) { return ControllerOf(id, 0); }

const DriverRecord* ServedDriverRow() {
  const int port = ServerState.scsiPort.load();
  for (const DriverRecord& row : DriverTable) {
    if (row.flags != 0 && row.scsiPort == port) return &row;
  }
  return nullptr;
}

// *index is written only when the answer is true. Driver ordinals start at 1 here and controller
// indexes at 0, so ordinal 1 gives index 0.
bool ListsOneController(int* index) {
  const DriverRecord* row = ServedDriverRow();
  if (row == nullptr) return false;
  int port = 0;
  if (GetServerDriver(&port) == "nvliop") return false;
  *index = row->driverOrdinal - 1;
  return true;
}

}  // namespace zb
