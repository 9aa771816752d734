// Small formatting and lookup functions of the storage model that other parts share: status words,
// transfer modes, locations, RAID levels, serial texts and controller indexes.
// All are thread-safe; those that take a device id read its record through the device library.
#pragma once

#include <cstdint>
#include <string>

#include "nvlio/nvlio.h"

namespace zb {

// Writes "NVL DISK %d_%d" unless either value is 255 (then out is left as it was).
void FormatOsDiskName(int bus, int target, std::string& out);
// 1 "Hard Disk", 2 "CD_ROM", 3 "Tape", other "Unknown".
void FormatDeviceTypeText(uint8_t type, std::string& out);
// Disk status words of a disk flag word, joined with ", "; ORs the condition bits into mask.
void FormatDiskStatusFlags(uint32_t flags, std::string& text, uint32_t& mask);
// Appends separator when text is not empty, then item.
void AppendStatusItem(std::string& text, const char* item, const char* separator);
// "PIO n", "MW DMA Mode n", "ATA/16" ... "SATA300", or "Unknown".
void FormatTransferMode(uint8_t code, std::string& out);
// Display and identifier forms of a disk's location (record from offset 44 on). Display is cleared
// first; nothing more is written when the controller's information cannot be read.
void FormatDeviceLocation(const NvlDeviceInfoV4& disk, std::string& display, std::string& identifier);
// Level text of an array record; returns the extended level code (8, 9, 10 for composite arrays).
int FormatRaidLevel(const NvlDeviceInfoV4& array, std::string& out);
// Removes the characters that are not printable (C locale), moving the rest forward, and fills the
// remainder of the buffer with NUL.
void KeepPrintable(char* buffer, int length);
// "'model-serial' at Controller%d-Channel%d" or "...-Enclosure%d-Device%d"; out untouched when the
// record cannot be read or is not a disk.
void DescribeDiskLocation(uint32_t diskId, std::string& out);
// The disk's serial text (byte pairs swapped, blanks trimmed, printable only); out untouched when
// the record cannot be read or is not a disk.
void GetDiskSerialText(uint32_t diskId, std::string& out);
// The serial text of a disk record already read.
std::string SerialTextOf(const NvlDeviceInfoV4& disk);
// A disk's controller index; for an array the result of its first member that yields one (member
// arrays followed at most two levels deep); -1 when none. `depth`: how deep `id` itself lies
// already (a member's lookup continues the walk of its array).
int GetDeviceControllerIndex(uint32_t id, int depth = 0);
// Member arrays are followed at most this deep.
constexpr int kMaxControllerLinkDepth = 2;
// The controller number shown to users: the driver ordinal when GetDriverOrdinal succeeds, else
// the controller index + 1.
int ControllerNumber(int controllerIndex);

}  // namespace zb
