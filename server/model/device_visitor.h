// The visitor interface over the storage model, and its do-nothing base.
#pragma once

namespace zb {

class RaidController;
class RaidChannel;
class PhysicalDisk;
class RaidArray;

// Abstract visitor, double-dispatched by StorageDevice::Accept and driven by the root's walkers
// (RaidSystem::VisitArrays and the others). Visits run on the thread that walks the model, under
// the root's rules; a visitor must not keep device pointers after the walk.
class DeviceVisitor {
 public:
  virtual void VisitController(RaidController* controller) = 0;
  virtual void VisitBus(RaidChannel* channel) = 0;
  virtual void VisitDisk(PhysicalDisk* disk) = 0;
  virtual void VisitArray(RaidArray* array) = 0;

 protected:
  // Not deleted through this interface (it has no destructor slot); see BasicDeviceVisitor.
  ~DeviceVisitor() = default;
};

// A visitor whose four visits do nothing; subclasses replace the visits they need. Objects of its
// family (the member-capacity visitor, the device filters) are created with new and deleted through
// this base.
class BasicDeviceVisitor : public DeviceVisitor {
 public:
  BasicDeviceVisitor() = default;
  virtual ~BasicDeviceVisitor() = default;
  void VisitController(RaidController*) override {}
  void VisitBus(RaidChannel*) override {}
  void VisitDisk(PhysicalDisk*) override {}
  void VisitArray(RaidArray*) override {}
};

}  // namespace zb
