#include "server/pages/arrays/idle_spares.h"

#include <tinyxml2.h>

#include <cstdint>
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

}  // namespace

tinyxml2::XMLElement* BuildIdleSpares(tinyxml2::XMLDocument* doc, int controller) {
  RaidSystem* root = RaidSystem::GetInstance();
  uint8_t on = 1;
  if (root->AutoRebuildState() <= 0 || !DeviceApi::ReadParameterValue("Auto Rebuild", 0, &on) || on != 0) return nullptr;
  WaitingArrays waiting;
  root->VisitControllerArrays(&waiting, controller);
  tinyxml2::XMLElement* list = nullptr;
  for (RaidArray* array : waiting.arrays) {
    PhysicalDisk* spare = FittingSpare(array);
    if (spare == nullptr) continue;
    if (list == nullptr) list = doc->NewElement("idle_spares");
    tinyxml2::XMLElement* item = doc->NewElement("array");
    item->SetAttribute("name", array->identifier.c_str());
    item->SetAttribute("spare", DiskLabel(*spare).c_str());
    list->InsertEndChild(item);
  }
  return list;
}

}  // namespace zb
