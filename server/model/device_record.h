// Field access to the device library's records by their binding offsets.
//
// The records come from the device library and are trusted for nothing: every accessor reads a
// fixed offset inside the record's fixed size (unaligned fields included), and every text accessor
// stops at the field's width even when the driver left no NUL in it. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "nvlio/nvlio.h"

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

// NvlDeviceInfoV4 (452 bytes), common head.
namespace devinfo {
static_assert(sizeof(NvlDeviceInfoV4) == 452);
inline uint8_t Kind(const NvlDeviceInfoV4& r) { return record::Byte(&r, 12); }
inline uint8_t CachePolicy(const NvlDeviceInfoV4& r) { return record::Byte(&r, 13); }
inline uint8_t OsBus(const NvlDeviceInfoV4& r) { return record::Byte(&r, 14); }
inline uint8_t OsTarget(const NvlDeviceInfoV4& r) { return record::Byte(&r, 15); }
inline uint64_t Capacity(const NvlDeviceInfoV4& r) { return record::Get<uint64_t>(&r, 16); }
inline uint32_t ParentId(const NvlDeviceInfoV4& r) { return record::Get<uint32_t>(&r, 24); }

// Disk part.
inline uint8_t ControllerIndex(const NvlDeviceInfoV4& r) { return record::Byte(&r, 44); }
inline uint8_t Channel(const NvlDeviceInfoV4& r) { return record::Byte(&r, 45); }
inline uint8_t DeviceIndex(const NvlDeviceInfoV4& r) { return record::Byte(&r, 46); }
inline uint8_t TransferMode(const NvlDeviceInfoV4& r) { return record::Byte(&r, 47); }
inline uint8_t DeviceType(const NvlDeviceInfoV4& r) { return record::Byte(&r, 48); }
inline uint32_t DiskFlags(const NvlDeviceInfoV4& r) { return record::Get<uint32_t>(&r, 52); }
inline void SetDiskFlags(NvlDeviceInfoV4& r, uint32_t v) { record::Put<uint32_t>(&r, 52, v); }
inline const unsigned char* SasAddress(const NvlDeviceInfoV4& r) { return reinterpret_cast<const unsigned char*>(&r) + 68; }
inline const char* SerialField(const NvlDeviceInfoV4& r) { return reinterpret_cast<const char*>(&r) + 76; }  // 20 bytes
inline const char* FirmwareField(const NvlDeviceInfoV4& r) { return reinterpret_cast<const char*>(&r) + 102; }  // 8 bytes
inline char* ModelField(NvlDeviceInfoV4& r) { return reinterpret_cast<char*>(&r) + 110; }  // 40 bytes
inline const char* ModelField(const NvlDeviceInfoV4& r) { return reinterpret_cast<const char*>(&r) + 110; }
inline uint32_t LogicalSectorSize(const NvlDeviceInfoV4& r) { return record::Get<uint32_t>(&r, 170); }
inline uint64_t TotalFree(const NvlDeviceInfoV4& r) { return record::Get<uint64_t>(&r, 206); }
inline void SetTotalFree(NvlDeviceInfoV4& r, uint64_t v) { record::Put<uint64_t>(&r, 206, v); }
inline uint64_t LargestFree(const NvlDeviceInfoV4& r) { return record::Get<uint64_t>(&r, 214); }
inline void SetLargestFree(NvlDeviceInfoV4& r, uint64_t v) { record::Put<uint64_t>(&r, 214, v); }
inline uint32_t DiskArrayId(const NvlDeviceInfoV4& r, int i) { return record::Get<uint32_t>(&r, 230 + 4 * static_cast<size_t>(i)); }
inline void SetDiskArrayId(NvlDeviceInfoV4& r, int i, uint32_t v) { record::Put<uint32_t>(&r, 230 + 4 * static_cast<size_t>(i), v); }
inline constexpr size_t kSerialWidth = 20, kFirmwareWidth = 8, kModelWidth = 40, kDiskArrayIds = 8;

// Array part.
inline std::string ArrayName(const NvlDeviceInfoV4& r) { return record::Text(&r, 44, 16); }
inline uint8_t RaidType(const NvlDeviceInfoV4& r) { return record::Byte(&r, 144); }
inline uint8_t BlockShift(const NvlDeviceInfoV4& r) { return record::Byte(&r, 145); }
// The member count as reported; callers bound it with MemberCount below.
inline uint8_t RawMemberCount(const NvlDeviceInfoV4& r) { return record::Byte(&r, 146); }
inline constexpr int kMaxMembers = 64;
inline int MemberCount(const NvlDeviceInfoV4& r) { return RawMemberCount(r) > kMaxMembers ? kMaxMembers : RawMemberCount(r); }
inline uint32_t ArrayState(const NvlDeviceInfoV4& r) { return record::Get<uint32_t>(&r, 148); }
inline void SetArrayState(NvlDeviceInfoV4& r, uint32_t v) { record::Put<uint32_t>(&r, 148, v); }
inline uint32_t TaskProgress(const NvlDeviceInfoV4& r) { return record::Get<uint32_t>(&r, 152); }
inline uint32_t TransformSource(const NvlDeviceInfoV4& r) { return record::Get<uint32_t>(&r, 164); }
inline uint32_t TransformTarget(const NvlDeviceInfoV4& r) { return record::Get<uint32_t>(&r, 168); }
inline uint32_t TransformProgress(const NvlDeviceInfoV4& r) { return record::Get<uint32_t>(&r, 172); }
inline uint32_t ArrayKey(const NvlDeviceInfoV4& r) { return record::Get<uint32_t>(&r, 176); }
inline uint8_t SectorCode(const NvlDeviceInfoV4& r) { return record::Byte(&r, 180); }
inline uint64_t CriticalMembers(const NvlDeviceInfoV4& r) { return record::Get<uint64_t>(&r, 188); }
inline uint32_t MemberId(const NvlDeviceInfoV4& r, int i) { return record::Get<uint32_t>(&r, 196 + 4 * static_cast<size_t>(i)); }
}  // namespace devinfo

// A device id names a device unless it is 0 or 0xFFFFFFFF.
inline bool IsValidDeviceId(uint32_t id) { return id != 0 && id != 0xFFFFFFFFu; }

// Disk flags (NvlDiskFlags).
namespace DiskFlag {
inline constexpr uint32_t Disabled = 0x1, Condition = 0x8, PortLocation = 0x10, ThreePartLocation = 0x20,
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

// NvlControllerInfoV2 (88 bytes).
namespace ctrlinfo {
static_assert(sizeof(NvlControllerInfoV2) == 88);
inline uint8_t InterfaceCode(const NvlControllerInfoV2& r) { return record::Byte(&r, 0); }
inline uint8_t ChannelCount(const NvlControllerInfoV2& r) { return record::Byte(&r, 2); }
inline uint8_t FeatureBits(const NvlControllerInfoV2& r) { return record::Byte(&r, 3); }
inline std::string ProductName(const NvlControllerInfoV2& r) { return record::Text(&r, 4, 36); }
inline std::string VendorName(const NvlControllerInfoV2& r) { return record::Text(&r, 40, 36); }
}  // namespace ctrlinfo
