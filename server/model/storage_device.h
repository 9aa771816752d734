// StorageDevice: the common base of the model's disks and arrays.
//
// Ownership: model objects are created with new and owned by the RAID system root (RaidSystem);
// member arrays, offline placeholders and transform targets are owned by their array. Nothing else
// keeps a device pointer across a rebuild or refresh of the root.
// Threads: no lock of its own; used under the root's rules (raid_system.h).
#pragma once

#include <cstdint>
#include <string>

#include "nvlio/nvlio.h"
#include "server/model/device_visitor.h"

namespace zb {

class RaidSystem;

class StorageDevice {
 public:
  // Texts empty, both marks and the refreshed flag clear, record zeroed; id-valid when id is
  // neither 0 nor 0xFFFFFFFF. root is not owned.
  StorageDevice(RaidSystem* root, uint32_t id);
  virtual ~StorageDevice();
  StorageDevice(const StorageDevice&) = delete;
  StorageDevice& operator=(const StorageDevice&) = delete;

  // Reads the device's record and rebuilds its texts: 0, or -1 when the record cannot be read or
  // is not of this kind.
  virtual int Refresh() = 0;
  virtual void SetCriticalMark() { criticalMark = true; }
  virtual void ClearCriticalMark() { criticalMark = false; }
  virtual void SetAuxMark() { auxMark = true; }
  virtual void ClearAuxMark() { auxMark = false; }
  // Whether the device may be removed from the running system now.
  virtual bool CanUnplug() = 0;
  // Double dispatch: a disk calls VisitDisk(this), an array VisitArray(this).
  virtual void Accept(DeviceVisitor* visitor) = 0;
  // The status words and the condition mask (bits in physical_disk.h / raid_array.h). Never fails.
  virtual void GetStatusText(std::string& text, uint32_t& mask, bool showCriticalMark) = 0;

  // Decimal size text of a sector count: "%.2f GB", or "%.2f TB" above 1000 GB; " " for a tape
  // device (a disk record of device type 3).
  void FormatCapacity(uint64_t sectors, std::string& out) const;

  RaidSystem* root;
  bool idValid;
  bool criticalMark = false;
  bool auxMark = false;
  bool refreshed = false;
  std::string identifier;
  uint32_t id;
  NvlDeviceInfoV4 info;
  int kind = 0;  // 1 array, 2 disk (set by Refresh)
  std::string osName;
  std::string capacityText;
};

inline constexpr int kDeviceKindArray = 1;
inline constexpr int kDeviceKindDisk = 2;

}  // namespace zb
