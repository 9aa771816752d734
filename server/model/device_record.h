// Field access to the device library's records through the typed records of nvlio.h (which carry
// the binding offsets, checked there), and small helpers for raw bytes.
//
// The records come from the device library and are trusted for nothing: every accessor reads a
// field inside the record's fixed size (packed, unaligned fields included), every index is bounded
// by its caller, and every text accessor stops at the field's width even when the driver left no
// NUL in it. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "nvlio/nvlio.h"

namespace zb {

namespace record {

template <typename T>
inline T Get(const void* base, size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const unsigned char*>(base) + offset, sizeof value);
  return value;
}

template <typename T>
inline void Put(void* base, size_t offset, T value) {
  std::memcpy(static_cast<unsigned char*>(base) + offset, &value, sizeof value);
}

inline uint8_t Byte(const void* base, size_t offset) { return Get<uint8_t>(base, offset); }

// The text of a field of `width` bytes, ending at its first NUL or at the field's end.
inline std::string Text(const void* base, size_t offset, size_t width) {
  const char* p = static_cast<const char*>(base) + offset;
  return std::string(p, strnlen(p, width));
}

}  // namespace record

// NvlDeviceInfoV4 (452 bytes): the typed fields of nvlio.h, read by name. The disk part and the
// array part share their bytes (kind 2 and kind 1 records).
namespace devinfo {
static_assert(sizeof(NvlDeviceInfoV4) == 452);
inline uint8_t Kind(const NvlDeviceInfoV4& r) { return r.kind; }
inline uint8_t CachePolicy(const NvlDeviceInfoV4& r) { return r.cache_policy; }
inline uint8_t OsBus(const NvlDeviceInfoV4& r) { return r.os_bus; }
inline uint8_t OsTarget(const NvlDeviceInfoV4& r) { return r.os_target; }
inline uint64_t Capacity(const NvlDeviceInfoV4& r) { return r.capacity; }
inline uint32_t ParentId(const NvlDeviceInfoV4& r) { return r.parent_id; }

// Disk part.
inline uint8_t ControllerIndex(const NvlDeviceInfoV4& r) { return r.disk.controller; }
inline uint8_t Channel(const NvlDeviceInfoV4& r) { return r.disk.channel; }
inline uint8_t DeviceIndex(const NvlDeviceInfoV4& r) { return r.disk.device; }
inline uint8_t TransferMode(const NvlDeviceInfoV4& r) { return r.disk.transfer_mode; }
inline uint8_t DeviceType(const NvlDeviceInfoV4& r) { return r.disk.device_type; }
inline uint32_t DiskFlags(const NvlDeviceInfoV4& r) { return r.disk.flags; }
inline void SetDiskFlags(NvlDeviceInfoV4& r, uint32_t v) { r.disk.flags = v; }
inline const unsigned char* SasAddress(const NvlDeviceInfoV4& r) { return r.disk.sas_address; }
inline const char* SerialField(const NvlDeviceInfoV4& r) { return r.disk.serial; }      // byte pairs swapped
inline const char* FirmwareField(const NvlDeviceInfoV4& r) { return r.disk.firmware; }  // byte pairs swapped
inline char* ModelField(NvlDeviceInfoV4& r) { return r.disk.model; }
inline const char* ModelField(const NvlDeviceInfoV4& r) { return r.disk.model; }
inline uint32_t LogicalSectorSize(const NvlDeviceInfoV4& r) { return r.disk.logical_sector_size; }
inline uint64_t TotalFree(const NvlDeviceInfoV4& r) { return r.disk.total_free; }
inline void SetTotalFree(NvlDeviceInfoV4& r, uint64_t v) { r.disk.total_free = v; }
inline uint64_t LargestFree(const NvlDeviceInfoV4& r) { return r.disk.largest_free; }
inline void SetLargestFree(NvlDeviceInfoV4& r, uint64_t v) { r.disk.largest_free = v; }
inline uint32_t DiskArrayId(const NvlDeviceInfoV4& r, int i) { return r.disk.array_ids[i]; }
inline void SetDiskArrayId(NvlDeviceInfoV4& r, int i, uint32_t v) { r.disk.array_ids[i] = v; }
inline constexpr size_t kSerialWidth = sizeof(NvlDiskInfoPart::serial), kFirmwareWidth = sizeof(NvlDiskInfoPart::firmware),
                        kModelWidth = sizeof(NvlDiskInfoPart::model),
                        kDiskArrayIds = sizeof(NvlDiskInfoPart::array_ids) / sizeof(uint32_t);

// Array part.
inline std::string ArrayName(const NvlDeviceInfoV4& r) { return std::string(r.array.name, strnlen(r.array.name, sizeof r.array.name)); }
inline uint8_t RaidType(const NvlDeviceInfoV4& r) { return r.array.raid_type; }
inline uint8_t BlockShift(const NvlDeviceInfoV4& r) { return r.array.block_shift; }
// The member count as reported; callers bound it with MemberCount below.
inline uint8_t RawMemberCount(const NvlDeviceInfoV4& r) { return r.array.member_count; }
inline constexpr int kMaxMembers = sizeof(NvlArrayInfoPart::members) / sizeof(uint32_t);
inline int MemberCount(const NvlDeviceInfoV4& r) { return RawMemberCount(r) > kMaxMembers ? kMaxMembers : RawMemberCount(r); }
inline uint32_t ArrayState(const NvlDeviceInfoV4& r) { return r.array.state; }
inline void SetArrayState(NvlDeviceInfoV4& r, uint32_t v) { r.array.state = v; }
inline uint32_t TaskProgress(const NvlDeviceInfoV4& r) { return r.array.progress; }
inline uint32_t TransformSource(const NvlDeviceInfoV4& r) { return r.array.transform_source; }
inline uint32_t TransformTarget(const NvlDeviceInfoV4& r) { return r.array.transform_target; }
inline uint32_t TransformProgress(const NvlDeviceInfoV4& r) { return r.array.transform_progress; }
inline uint32_t ArrayKey(const NvlDeviceInfoV4& r) { return r.array.key; }
inline uint8_t SectorCode(const NvlDeviceInfoV4& r) { return r.array.sector_code; }
inline uint64_t CriticalMembers(const NvlDeviceInfoV4& r) { return r.array.critical_members; }
inline uint32_t MemberId(const NvlDeviceInfoV4& r, int i) { return r.array.members[i]; }
}  // namespace devinfo

// A device id names a device unless it is 0 or 0xFFFFFFFF.
inline bool IsValidDeviceId(uint32_t id) { return id != 0 && id != 0xFFFFFFFFu; }
// The same for an id held signed, as the command words read it (-1 is 0xFFFFFFFF).
inline bool IsValidDeviceId(int32_t id) { return IsValidDeviceId(static_cast<uint32_t>(id)); }

// Disk flags (NvlDiskFlags).
namespace DiskFlag {
inline constexpr uint32_t Disabled = 0x1, Boot = 0x2, Condition = 0x8, PortLocation = 0x10, ThreePartLocation = 0x20,
                          Sas = 0x40, InEnclosure = 0x80, Ssd = 0x100, Uninitialized = 0x10000,
                          Legacy = 0x20000, BadSector = 0x40000, Critical = 0x40000000, Spare = 0x80000000u;
}
// Array state bits (NvlArrayState).
namespace ArrayStateBit {
inline constexpr uint32_t Disabled = 0x1, NeedsRebuild = 0x2, Running = 0x4, Critical = 0x8, Verifying = 0x100,
                          ForegroundInit = 0x200, Transforming = 0x400, NeedsMigrating = 0x800,
                          NeedsInit = 0x1000, Raid6Tolerant = 0x2000, KeepsRecovery = 0x40000000,
                          AnyTask = 0x704;
}

// NvlControllerInfoV2 (88 bytes), by the typed fields of nvlio.h.
namespace ctrlinfo {
static_assert(sizeof(NvlControllerInfoV2) == 88);
inline uint8_t InterfaceCode(const NvlControllerInfoV2& r) { return r.interface_code; }
inline uint8_t ChannelCount(const NvlControllerInfoV2& r) { return r.channel_count; }
inline uint8_t FeatureBits(const NvlControllerInfoV2& r) { return r.features; }
inline std::string ProductName(const NvlControllerInfoV2& r) {
  return std::string(r.product_name, strnlen(r.product_name, sizeof r.product_name));
}
inline std::string VendorName(const NvlControllerInfoV2& r) {
  return std::string(r.vendor_name, strnlen(r.vendor_name, sizeof r.vendor_name));
}
}  // namespace ctrlinfo

}  // namespace zb
