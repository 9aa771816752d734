/*
 * Turns device records and flag words into the texts shown for disks and arrays, and finds the
 * controller a device belongs to. Functions that take a device id read a new record on each call
 * and keep nothing between calls, while the others work on a record or value the caller already
 * has. Most results go out through reference parameters, and several failure paths leave these as
 * they were, so a caller should set them beforehand. Both location texts take their controller
 * number from the same function, and both serial texts come from one decoder.
 */
#include "server/model/device_format.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "server/core/runtime/trim_blanks.h"
#include "server/model/device_api.h"
#include "server/model/device_record.h"
#include "server/model/raid_system.h"
#include "server/model/storage_device.h"

namespace zb {

namespace {

// The record is cleared first and holds usable data only when this returns true; callers test that
// before they look at any field.
bool ReadRecord(uint32_t id, NvlDeviceInfoV4& info) {
  std::memset(&info, 0, sizeof info);
  return DeviceApi::GetDeviceInfoV4(0, id, &info) == 0;
}

std::string Printf(const char* format, int a, int b) {
  char text[64];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// The 64 bytes suffice for the formats used here: the longest, "Device_%d_E%d_%d", needs at most
// 43 characters with three 11-character numbers, plus the NUL.
std::string Printf(const char* format, int a, int b, int c) {
  char text[64];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

// Disks are answered before the depth is checked, so they still count at the limit. For a RAID 1/0
// the array is at depth 0, its mirrors at 1 and the disks at 2; an array found at depth 2 is not
// opened.
int ControllerIndexAt(uint32_t id, int depth) {
  if (!IsValidDeviceId(id)) return -1;
  NvlDeviceInfoV4 info;
  if (!ReadRecord(id, info)) return -1;
  if (devinfo::Kind(info) == kDeviceKindDisk) return devinfo::ControllerIndex(info);
  // A driver that lists an array among its own members must not make the lookup recurse without end.
  if (devinfo::Kind(info) != kDeviceKindArray || depth >= kMaxControllerLinkDepth) return -1;
  // Tries every member slot instead of stopping at a count, so an empty or unreadable slot in
  // front does not hide a usable member behind it.
  for (int i = 0; i < devinfo::kMaxMembers; ++i) {
    int c = ControllerIndexAt(devinfo::MemberId(info, i), depth + 1);
    if (c >= 0) return c;
  }
  return -1;
}

}  // namespace

void FormatOsDiskName(int bus, int target, std::string& out) {
  if (bus == 255 || target == 255) return;
  out = Printf("NVL DISK %d_%d", bus, target);
}

void FormatDeviceTypeText(uint8_t type, std::string& out) {
  switch (type) {
    case 1: out = "Hard Disk"; break;
    case 2: out = "CD_ROM"; break;
    case 3: out = "Tape"; break;
    default: out = "Unknown"; break;
  }
}

void AppendStatusItem(std::string& text, const char* item, const char* separator) {
  if (!text.empty()) text += separator;
  text += item;
}

// Appends to text and ORs into mask without clearing either, so the caller starts them empty and
// at 0 unless it wants to add to earlier items. The mask bits are set by this function and are not
// a copy of the flag word.
void FormatDiskStatusFlags(uint32_t flags, std::string& text, uint32_t& mask) {
  bool wrote = false;
  auto add = [&](const char* word, uint32_t bit) {
    AppendStatusItem(text, word, ", ");
    mask |= bit;
    wrote = true;
  };
  if (flags & DiskFlag::Legacy) add("Legacy", 0x1);
  // Legacy wins when both bits are set: the text gets "Legacy" alone and the mask gets 0x1, not
  // 0x3.
  if ((flags & DiskFlag::Uninitialized) && !(flags & DiskFlag::Legacy)) add("Uninitialized", 0x2);
  // Reported only through the mask. A disk with no other flag therefore reads "Normal" while its
  // mask is 0x4.
  if (flags & DiskFlag::Condition) mask |= 0x4;
  if (flags & DiskFlag::Disabled) {
    add("Disabled", 0x8);
    // A disabled disk reports none of the conditions below, in the text or in the mask.
    return;
  }
  if (flags & DiskFlag::Critical) add("Critical", 0x40);
  if (flags & DiskFlag::BadSector) add("BadSector", 0x2000);
  if (flags & DiskFlag::Spare) add("Spare", 0x20);
  if (!wrote) AppendStatusItem(text, "Normal", ", ");
}

// The code runs through three ranges, each with its own base: 3 gives "PIO 3", 6 gives "MW DMA
// Mode 1" and 13 gives kAta[5], "ATA/100". The bound 16 matches the last of the nine table
// entries, so both must change together.
void FormatTransferMode(uint8_t code, std::string& out) {
  static const char* const kAta[] = {"ATA/16", "ATA/25", "ATA/33", "ATA/44", "ATA/66", "ATA/100", "ATA/133",
                                     "SATA150", "SATA300"};
  char text[32];
  if (code <= 4) {
    std::snprintf(text, sizeof text, "%s%d", "PIO ", code);
    out = text;
  } else if (code <= 7) {
    std::snprintf(text, sizeof text, "%s%d", "MW DMA Mode ", code - 5);
    out = text;
  } else if (code <= 16) {
    out = kAta[code - 8];
  } else {
    out = "Unknown";
  }
}

int ControllerNumber(int controllerIndex) {
  char ordinal = 0;
  // The cast keeps ordinals above 127 positive where char is signed. The controller index plays no
  // part once the driver has answered.
  if (GetDriverOrdinal(&ordinal) == 0) return static_cast<unsigned char>(ordinal);
  return controllerIndex + 1;
}

// The controller query only decides whether to go on; its contents are not used. On failure
// display is empty but identifier keeps the caller's value. Channel and device count from 0 and
// are shown from 1: controller number 1, channel 0, device 1 in an enclosure gives "1/E1/2" and
// "Device_1_E1_2".
void FormatDeviceLocation(const NvlDeviceInfoV4& disk, std::string& display, std::string& identifier) {
  display.clear();
  NvlControllerInfoV2 controller;
  std::memset(&controller, 0, sizeof controller);
  const int index = devinfo::ControllerIndex(disk);
  if (nvl_get_controller_info_v2(index, &controller) != 0) return;
  const int n = ControllerNumber(index);
  const int c = devinfo::Channel(disk) + 1;
  const int d = devinfo::DeviceIndex(disk) + 1;
  const uint32_t f = devinfo::DiskFlags(disk);
  if (f & DiskFlag::PortLocation) {
    if (f & DiskFlag::InEnclosure) {
      display = Printf("%d/E%d/%d", n, c, d);
      identifier = Printf("Device_%d_E%d_%d", n, c, d);
    } else if (f & DiskFlag::ThreePartLocation) {
      display = Printf("%d/%d/%d", n, c, d);
      identifier = Printf("Device_%d_%d_%d", n, c, d);
    } else {
      display = Printf("%d/%d", n, c);
      identifier = Printf("Device_%d_%d", n, c);
    }
  } else {
    // The position word uses the index counted from 0, the identifier the one counted from 1:
    // device 1 reads "Slave" and ends in _2. Above 1 the word is "Unknown", but the identifier
    // still tells the devices apart.
    const int device = devinfo::DeviceIndex(disk);
    const char* position = device == 0 ? "Master" : device == 1 ? "Slave" : "Unknown";
    char text[64];
    std::snprintf(text, sizeof text, "%d/%d %s", n, c, position);
    display = text;
    identifier = Printf("Device_%d_%d_%d", n, c, d);
  }
}

int FormatRaidLevel(const NvlDeviceInfoV4& array, std::string& out) {
  const int type = devinfo::RaidType(array);
  switch (type) {
    case 1: out = "RAID 0"; break;
    case 2: out = "RAID 1"; break;
    case 3: out = "RAID 5"; break;
    case 4: out = "RAID 6"; break;
    case 5: out = "RAID 3"; break;
    case 7: out = "JBOD"; break;
    default: out = "Unknown"; break;
  }
  // Only types 1 and 2 can turn out to be composite; for the rest the record's own type is the
  // answer.
  if (type != 1 && type != 2) return type;
  const int count = devinfo::MemberCount(array);
  for (int i = 0; i < count; ++i) {
    uint32_t member = devinfo::MemberId(array, i);
    if (!IsValidDeviceId(member)) continue;
    NvlDeviceInfoV4 info;
    // The first member with a valid id decides alone. If it is a disk or cannot be read, the plain
    // level stands and later members are not examined.
    if (!ReadRecord(member, info) || devinfo::Kind(info) != kDeviceKindArray) return type;
    if (type == 1) {
      // A type 1 array over a type 3 member becomes RAID 5/0, code 10; over any other member array
      // it becomes RAID 1/0, code 8.
      if (devinfo::RaidType(info) == 3) {
        out = "RAID 5/0";
        return 10;
      }
      out = "RAID 1/0";
      return 8;
    }
    out = "RAID 0/1";
    return 9;
  }
  return type;
}

// Stops at the first NUL and keeps 0x20 to 0x7E, spaces included. If all length characters are
// kept, no NUL is written, so a caller that needs a terminated string must provide one byte beyond
// length.
void KeepPrintable(char* buffer, int length) {
  if (buffer == nullptr || length <= 0) return;
  int kept = 0;
  for (int i = 0; i < length && buffer[i] != '\0'; ++i) {
    unsigned char c = static_cast<unsigned char>(buffer[i]);
    if (c >= 0x20 && c < 0x7F) buffer[kept++] = static_cast<char>(c);
  }
  std::memset(buffer + kept, 0, static_cast<size_t>(length - kept));
}

std::string SerialTextOf(const NvlDeviceInfoV4& disk) {
  char serial[devinfo::kSerialWidth + 1] = {};
  const char* field = devinfo::SerialField(disk);
  // The record holds the serial with the two bytes of each pair exchanged, so "BADC" becomes
  // "ABCD". The width has to be even, since each round reads a full pair. Trimming must wait until
  // afterwards: "ABC " is stored as "BA C", where the padding blank is not at the end.
  for (size_t i = 0; i + 1 < devinfo::kSerialWidth + 1; i += 2) {
    serial[i] = field[i + 1];
    serial[i + 1] = field[i];
  }
  serial[devinfo::kSerialWidth] = '\0';
  TrimBlanks(serial);
  KeepPrintable(serial, static_cast<int>(devinfo::kSerialWidth));
  return std::string(serial, strnlen(serial, devinfo::kSerialWidth));
}

void GetDiskSerialText(uint32_t diskId, std::string& out) {
  NvlDeviceInfoV4 info;
  if (!ReadRecord(diskId, info) || devinfo::Kind(info) != kDeviceKindDisk) return;
  out = SerialTextOf(info);
}

void DescribeDiskLocation(uint32_t diskId, std::string& out) {
  NvlDeviceInfoV4 info;
  if (!ReadRecord(diskId, info) || devinfo::Kind(info) != kDeviceKindDisk) return;
  char model[devinfo::kModelWidth + 1] = {};
  // Unlike the serial, the model is copied in stored order; the extra zeroed byte terminates it.
  std::memcpy(model, devinfo::ModelField(info), devinfo::kModelWidth);
  TrimBlanks(model);
  const std::string serial = SerialTextOf(info);
  const int n = ControllerNumber(devinfo::ControllerIndex(info));
  const uint32_t f = devinfo::DiskFlags(info);
  char text[256];
  // Either flag selects the enclosure form, and PortLocation is not consulted. The channel then
  // serves as the enclosure number: channel 0, device 2 gives "Enclosure1-Device3", while the
  // other form gives "Channel1" and leaves the device out.
  if (f & (DiskFlag::InEnclosure | DiskFlag::ThreePartLocation)) {
    std::snprintf(text, sizeof text, "'%s-%s' at Controller%d-Enclosure%d-Device%d", model, serial.c_str(), n,
                  devinfo::Channel(info) + 1, devinfo::DeviceIndex(info) + 1);
  } else {
    std::snprintf(text, sizeof text, "'%s-%s' at Controller%d-Channel%d", model, serial.c_str(), n,
                  devinfo::Channel(info) + 1);
  }
  out = text;
}

int GetDeviceControllerIndex(uint32_t id, int depth) { return ControllerIndexAt(id, depth); }

}  // namespace zb
