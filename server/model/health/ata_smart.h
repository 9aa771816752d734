// ATA S.M.A.R.T. and IDENTIFY commands to one SATA disk through the device library's IDE
// pass-through, with the support tests and the attribute table of the command interpreter.
//
// Results are the pass-through's (0 success, else the library's error) unless said otherwise. Any
// thread: each call only talks to the device library (and, for the disable, the task store through
// the model).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/model/ata_request.h"

// The S.M.A.R.T. data and threshold blocks: a 2-byte revision, then 30 entries of 12 bytes.
#pragma pack(push, 1)

namespace zb {

struct SmartDataEntry {
  uint8_t id;          // 0: empty entry
  uint16_t flags;
  uint8_t value;       // normalised
  uint8_t worst;
  uint8_t raw[6];      // least significant first
  uint8_t reserved;
};
struct SmartThresholdEntry {
  uint8_t id;
  uint8_t threshold;
  uint8_t reserved[10];
};
#pragma pack(pop)
static_assert(sizeof(SmartDataEntry) == 12 && sizeof(SmartThresholdEntry) == 12);
static_assert(offsetof(SmartDataEntry, value) == 3 && offsetof(SmartDataEntry, raw) == 5);
inline constexpr int kSmartEntries = 30;
inline constexpr int kSmartEntryOffset = 2;

// Entry i of a 512-byte block (i < 30).
SmartDataEntry SmartDataAt(const uint8_t* block, int i);
SmartThresholdEntry SmartThresholdAt(const uint8_t* block, int i);

int AtaSmartEnable(uint32_t deviceId);
// Deletes every scheduled S.M.A.R.T.-check task of this disk first (kept even when the command then
// fails), then disables S.M.A.R.T.
int AtaSmartDisable(uint32_t deviceId);
// A failing pass-through returns its error; else 0 (no threshold exceeded: LBA mid/high 0x4F/0xC2)
// or 1.
int AtaSmartReturnStatus(uint32_t deviceId);
// Copy the 512 data bytes on success; the buffer is untouched on failure.
int AtaSmartReadData(uint32_t deviceId, uint8_t* buffer512);
int AtaSmartReadThresholds(uint32_t deviceId, uint8_t* buffer512);
// IDENTIFY DEVICE, and when it fails IDENTIFY PACKET DEVICE; data copied only on success.
int AtaIdentify(uint32_t deviceId, uint8_t* buffer512);
// As AtaIdentify, with the block cleared and filled anew before the retry.
int AtaIdentifyClean(uint8_t* buffer512, uint32_t deviceId);
// 1 supported (word 82 bit 0, word 83 bits 15..14 = 01), else 0 (also when IDENTIFY fails).
int AtaIsSmartSupported(uint32_t deviceId);
// 1 enabled (word 85 bit 0, word 87 bits 15..14 = 01), else 0.
int AtaIsSmartEnabled(uint32_t deviceId);
// -2 IDENTIFY failed, -1 not supported, 0 supported and disabled, 1 enabled.
int GetSmartState(uint32_t deviceId);
// The same judgement over IDENTIFY data already read: SmartStateOfIdentify (model/ata_request.h).
// Appends one line per attribute ("%-3X %-30s %-10d %-10d %-10d %s\n": id, name, threshold, value,
// worst, OK/BAD) or the error line.
void FormatSmartAttributes(uint32_t deviceId, std::string& out);

}  // namespace zb
