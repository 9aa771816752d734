// CliDeviceTable: the short names ("1/2", "1/E1/3", "1", "1-2", "1.1", "1.1.1") through which
// command lines name disks and arrays, and the device-record helpers the commands share.
//
// The table is process-wide and rebuilt from the driver before every command and after commands
// that change the set of arrays. Disk rows come first (their names contain '/'), then array rows
// (names without '/'); the first row whose device id is 0 ends the table. Names are positions in
// the current enumeration, not stable identifiers.
//
// Threads: only the cli.cgi handler uses it, under the web GUI's dispatch lock (one command at a
// time); nothing else reads or writes the table.
#pragma once

#include <cstdint>

#include "nvlio/nvlio.h"

namespace zb {

inline constexpr int kCliDeviceRows = 512;

struct CliDeviceEntry {
  char name[16];      // zero-terminated, at most 15 characters; empty when the disk could not be named
  int32_t deviceId;   // device id of the device library; 0 ends the table
};
static_assert(sizeof(CliDeviceEntry) == 20, "CliDeviceEntry is 20 bytes");

extern CliDeviceEntry CliDeviceTable[kCliDeviceRows];

// Reads the device record of `id` into *info (zeroed first): true when the driver answered.
bool ReadCliDeviceInfo(uint32_t id, NvlDeviceInfoV4* info);

// Rebuilds CliDeviceTable from the driver (disks from the physical-device list when the driver
// reports enclosures, else channel by channel; then the arrays with their sub-arrays and linked
// arrays). A full table prints "ERROR: Too many devices." on standard error and keeps its rows.
void RefreshCliDeviceNames();

// Marks the table as just rebuilt for the command about to run (PrepareCli), so that a command
// that would rebuild it again before it reads it may skip that; TakeFreshCliDeviceNames answers
// the mark and clears it. Any other use of the table clears nothing.
void MarkCliDeviceNamesFresh();
bool TakeFreshCliDeviceNames();

// The device id of the row named exactly `word`; 0 for a null word, a word that does not begin
// with a decimal digit, or a name not in the table.
int32_t FindCliDeviceId(const char* word);

// The name of the first row of `id`, or null when no row has it.
const char* GetCliDeviceName(int32_t id);

// Writes the short name of disk `id` into out (16 bytes); nothing when the record cannot be read
// or is not a disk. The controller number is the controller index + 1 when the driver has more
// than one controller; else the driver ordinal when the server's driver has one, else 1.
void FormatDiskName(uint32_t id, char out[16]);
// The same for a disk record already read.
void FormatDiskNameOf(const NvlDeviceInfoV4& info, char out[16]);

// 1 when `id` is an array and one of its members (in member order, up to the first member that
// cannot be read) is an array; else 0.
int HasSubArrayMembers(uint32_t id);

// 0 when no member of the array is an array; else for the first member that is: 2 when its RAID
// type is 2 (RAID 1/0), 3 when it is 3 (RAID 5/0), else 1. The walk ends at an unreadable member.
int GetCompositeLevel(const NvlDeviceInfoV4& array);

// True when the name names a disk (contains '/').
bool IsDiskName(const char* name);

}  // namespace zb
