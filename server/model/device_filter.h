// Candidate filters: visitors over the storage model that collect the devices an operation can take
// (new-array members, disks to add to an array or to the spare pool, SSD-cache disks, arrays a
// scheduled rebuild or verify can name, the devices of one controller).
//
// Ownership and life: a page creates a filter with new, hands it to a collection builder of the
// device tree (BuildDisksXml, BuildLogicalsXml, BuildArraysXml), which runs it over the current
// model through one of the root's walkers, reads what else it needs and deletes it. The collected
// pointers point into the model instance that was walked and are not owned; a filter must not be
// used after that instance was refreshed or replaced.
// Threads: runs on the thread that walks the model (the page request, under the dispatch lock); no
// lock of its own.
#pragma once

#include <cstdint>
#include <vector>

#include "server/model/device_visitor.h"

namespace zb {

class StorageDevice;
class PhysicalDisk;
class RaidArray;

// Base of every filter: the collected devices in visiting order.
class DeviceFilter : public BasicDeviceVisitor {
 public:
  DeviceFilter() = default;
  ~DeviceFilter() override;

  std::vector<StorageDevice*> nodes;

 protected:
  void Collect(StorageDevice* device);
};

// The controller index of a device: a disk's controller byte; for an array the first member (in
// order) that answers 0 or more; -1 for a null device, an invalid id or an array without such a
// member.
int GetDeviceControllerId(const StorageDevice* device);

// A flag word passes a mask pair when mustHave is 0 or shares a bit with it, and mustNot is 0 or
// shares none.
bool PassesMasks(uint32_t word, uint32_t mustHave, uint32_t mustNot);

// The top-level array of `array`, found by id and followed up through the parent ids; null when a
// lookup fails. The walk stops after a few levels (the model holds no deeper arrays).
RaidArray* FindTopLevelArray(const RaidArray* array);

// Whether the disk `id` is a member of the top-level array (of its sub-arrays for RAID 1/0, 0/1
// and 5/0).
bool IsMemberOfTopLevel(const RaidArray* top, uint32_t id);

// Members of a new array (no source, target level 7) or of the target of an expansion or migration
// of `source` (interface generation 2 and above). `count` always equals nodes.size().
class ArrayMemberCandidateFilter : public DeviceFilter {
 public:
  ArrayMemberCandidateFilter(int controller, RaidArray* source, int targetLevel, bool sameControllerOnly);
  void VisitDisk(PhysicalDisk* disk) override;
  // The level rule for members of the source array: false only for a disk without free extent when
  // a JBOD of two or more members is to become another level, or another level a JBOD.
  bool AcceptsForType(PhysicalDisk* disk) const;

  RaidArray* source;
  int targetLevel;
  int controller;
  bool sameControllerOnly;
  int count = 0;
};

// Disks for a new array, interface generation 1.
class FreeDiskFilter : public DeviceFilter {
 public:
  FreeDiskFilter() = default;
  void VisitDisk(PhysicalDisk* disk) override;
};

// Disks that can be added to the array (generation 2 and above), compared against the member
// capacity of its top-level array (RaidArray::memberCapacity, set with every model build).
class AddDiskFilter : public DeviceFilter {
 public:
  explicit AddDiskFilter(RaidArray* array) : array(array) {}
  void VisitDisk(PhysicalDisk* disk) override;
  RaidArray* array;
};

// Disks that can be added to the array, generation 1.
class AddDiskFilterV1 : public DeviceFilter {
 public:
  explicit AddDiskFilterV1(RaidArray* array) : array(array) {}
  void VisitDisk(PhysicalDisk* disk) override;
  RaidArray* array;
};

// Spare-pool candidates, generation 2 and above.
class SpareCandidateFilter : public DeviceFilter {
 public:
  SpareCandidateFilter(int controller, bool sameControllerOnly, uint32_t mustHave, uint32_t mustNot)
      : controller(controller), sameControllerOnly(sameControllerOnly), mustHave(mustHave), mustNot(mustNot) {}
  void VisitDisk(PhysicalDisk* disk) override;
  // Largest free extent a spare candidate must exceed, in sectors.
  static constexpr uint64_t kMinFreeExtent = 1954138;
  int controller;
  bool sameControllerOnly;
  uint32_t mustHave;
  uint32_t mustNot;
};

// Disks whose flag word and arrays whose state word pass the masks.
class DeviceFlagFilter : public DeviceFilter {
 public:
  DeviceFlagFilter(uint32_t mustHave, uint32_t mustNot) : mustHave(mustHave), mustNot(mustNot) {}
  void VisitDisk(PhysicalDisk* disk) override;
  void VisitArray(RaidArray* array) override;
  uint32_t mustHave;
  uint32_t mustNot;
};

// Spare-pool candidates, generation 1.
class SpareCandidateFilterV1 : public DeviceFilter {
 public:
  SpareCandidateFilterV1(uint32_t mustHave, uint32_t mustNot) : mustHave(mustHave), mustNot(mustNot) {}
  void VisitDisk(PhysicalDisk* disk) override;
  uint32_t mustHave;
  uint32_t mustNot;
};

// Disks that can serve as the SSD cache of the array `arrayId`.
class CacheCandidateFilter : public DeviceFilter {
 public:
  CacheCandidateFilter(uint32_t mustHave, uint32_t mustNot, uint32_t arrayId)
      : mustHave(mustHave), mustNot(mustNot), arrayId(arrayId) {}
  void VisitDisk(PhysicalDisk* disk) override;
  uint32_t mustHave;
  uint32_t mustNot;
  uint32_t arrayId;
};

// Disks and arrays of one controller that pass the masks.
class ControllerFlagFilter : public DeviceFilter {
 public:
  ControllerFlagFilter(int controller, uint32_t mustHave, uint32_t mustNot)
      : controller(controller), mustHave(mustHave), mustNot(mustNot) {}
  void VisitDisk(PhysicalDisk* disk) override;
  void VisitArray(RaidArray* array) override;
  int controller;
  uint32_t mustHave;
  uint32_t mustNot;
};

// Disks and arrays of one controller.
class ControllerDeviceFilter : public DeviceFilter {
 public:
  explicit ControllerDeviceFilter(int controller) : controller(controller) {}
  void VisitDisk(PhysicalDisk* disk) override;
  void VisitArray(RaidArray* array) override;
  int controller;
};

// Arrays a rebuild can be started on; RAID 1/0 and RAID 5/0 arrays are replaced by their members.
class RebuildableArrayFilter : public DeviceFilter {
 public:
  RebuildableArrayFilter() = default;
  void VisitArray(RaidArray* array) override;
};

// Arrays a verify can be started on (running tasks ignored); RAID 1/0 and RAID 5/0 arrays are
// replaced by their members.
class VerifiableArrayFilter : public DeviceFilter {
 public:
  VerifiableArrayFilter() = default;
  void VisitArray(RaidArray* array) override;
};

}  // namespace zb
