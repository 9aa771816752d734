#include "server/pages/arrays/idle_spares.h"

#include <tinyxml2.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "server/model/device_api.h"
#include "server/model/device_filter.h"
#include "server/model/device_record.h"
#include "server/model/device_visitor.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_array.h"
#include "server/model/raid_system.h"
#include "server/views/disk_label.h"

namespace zb {

namespace {

// The arrays of one controller that could take a disk (critical and redundant) and run no task.
class WaitingArrays : public BasicDeviceVisitor {
 public:
  void VisitArray(RaidArray* array) override {
    if (array == nullptr || !array->idValid || !array->CanAddDisk()) return;
    if (devinfo::ArrayState(array->info) & ArrayStateBit::AnyTask) return;
    arrays.push_back(array);
  }
  std::vector<RaidArray*> arrays;
};

// The first spare of the pool that the array could take, or null.
PhysicalDisk* FittingSpare(RaidArray* array) {
  AddDiskFilter filter(array);
  array->root->VisitDisks(&filter);
  for (StorageDevice* node : filter.nodes) {
    auto* disk = static_cast<PhysicalDisk*>(node);
    if (devinfo::DiskFlags(disk->info) & DiskFlag::Spare) return disk;
  }
  return nullptr;
}

// A spare of the pool on the array's controller that is too small to rebuild it (its largest free
// extent below what each member holds), or null.
PhysicalDisk* SmallSpare(RaidArray* array) {
  RaidArray* top = FindTopLevelArray(array);
  if (top == nullptr) top = array;
  RaidSystem* root = array->root;
  for (int i = 0; i < root->DiskCount(); ++i) {
    PhysicalDisk* disk = root->GetDisk(i);
    if (disk == nullptr || disk->id == 0 || GetDeviceControllerId(disk) != GetDeviceControllerId(top)) continue;
    const uint32_t flags = devinfo::DiskFlags(disk->info);
    if ((flags & DiskFlag::Spare) == 0 || (flags & DiskFlag::Disabled) != 0 || IsMemberOfTopLevel(top, disk->id)) continue;
    if (devinfo::LargestFree(disk->info) < top->memberCapacity) return disk;
  }
  return nullptr;
}

// What each member of the array's top-level array holds, as the pages write sizes ("500.00 GB").
std::string MemberSize(RaidArray* array) {
  RaidArray* top = FindTopLevelArray(array);
  if (top == nullptr) top = array;
  char text[40];
  std::snprintf(text, sizeof text, "%.2f GB", static_cast<double>(top->memberCapacity) * 512 / 1e9);
  return text;
}

}  // namespace

tinyxml2::XMLElement* BuildIdleSpares(tinyxml2::XMLDocument* doc, int controller) {
  RaidSystem* root = RaidSystem::GetInstance();
  uint8_t on = 1;
  const bool autoRebuildOff =
      root->AutoRebuildState() > 0 && DeviceApi::ReadParameterValue("Auto Rebuild", 0, &on) && on == 0;
  WaitingArrays waiting;
  root->VisitControllerArrays(&waiting, controller);
  tinyxml2::XMLElement* list = nullptr;
  for (RaidArray* array : waiting.arrays) {
    PhysicalDisk* spare = FittingSpare(array);
    PhysicalDisk* small = nullptr;
    if (spare == nullptr) {
      small = SmallSpare(array);
      if (small == nullptr) continue;
    } else if (!autoRebuildOff) {
      continue;  // auto rebuild takes the spare
    }
    if (list == nullptr) list = doc->NewElement("idle_spares");
    tinyxml2::XMLElement* item = doc->NewElement("array");
    item->SetAttribute("name", array->identifier.c_str());
    item->SetAttribute("spare", DiskLabel(spare != nullptr ? *spare : *small).c_str());
    if (small != nullptr) item->SetAttribute("small", MemberSize(array).c_str());
    list->InsertEndChild(item);
  }
  return list;
}

}  // namespace zb
