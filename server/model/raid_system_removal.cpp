// Safe removal: the driver's in-use question before a device is written or taken away, and the
// removal of one disk or one array from the running system.
#include "server/model/device_api.h"
#include "server/model/device_record.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_array.h"
#include "server/model/raid_system.h"

namespace zb {

namespace {

constexpr char kUnknownAnswerText[] = "Unknown error occured while checking if device can be removed safely.";

// What an array refused for removal needs first, by the state the driver reports: a paused
// expansion must be resumed and finish, a running task must end. Empty when the state names no
// reason (the driver's own in-use mark).
std::string RemovalNeeds(const RaidArray& array) {
  if (array.HasFlags(ArrayStateBit::NeedsMigrating))
    return " Its expansion is paused: resume it and let it finish before the array can be deleted.";
  if (array.HasFlags(ArrayStateBit::AnyTask))
    return " A background task runs on it: stop it or let it finish before the array can be deleted.";
  return {};
}

// The refusal text of a driver answer r (not 0) about the list.
void SetRefusal(RaidSystem* root, const uint32_t* ids, int count, int r) {
  std::string text;
  if (r < 0) {
    text = kUnknownAnswerText;
  } else {
    root->SetRemovalRefusedText(ids, count, r - 1, text);
  }
  root->SetResultText("%s", text.c_str());
}

}  // namespace

void RaidSystem::SetRemovalRefusedText(const uint32_t* ids, int count, int index, std::string& text) {
  if (ids != nullptr && index >= 0 && index < count) {
    const uint32_t id = ids[index];
    if (PhysicalDisk* disk = FindDisk(id)) {
      text = "Device '" + disk->identifier + "' can't be removed from the system. It is possible in use.";
      return;
    }
    if (RaidArray* array = FindArray(id)) {
      text = "Array '" + array->identifier + "' can't be removed from the system. It is possible in use." +
             RemovalNeeds(*array);
      return;
    }
  }
  text = "One device can't be removed from the system. It is possible in use.";
}

bool RaidSystem::CheckDevicesNotInUse(uint32_t countWord, const uint32_t* ids) {
  if (!hotRemoval) return true;
  const int count = static_cast<int>(countWord & 0xFF);
  if (ids == nullptr || count == 0) return true;
  uint32_t list[256];
  for (int i = 0; i < count; ++i) list[i] = ids[i];
  int r = DeviceApi::QueryRemove(0, countWord, list);
  if (r == 0) r = DeviceApi::RemoveDevicesAndMarkSlots(0, countWord | 0x100, list);
  if (r == 0) return true;
  SetRefusal(this, ids, count, r);
  return false;
}

bool RaidSystem::RemoveDevice(uint32_t disk) {
  if (!hotRemoval) return false;
  uint32_t id = disk;
  int r = DeviceApi::QueryRemove(0, 1, &id);
  if (r != 0) {
    SetRefusal(this, &disk, 1, r);
    return false;
  }
  std::string name;
  if (PhysicalDisk* object = FindDisk(disk)) name = object->identifier;
  r = DeviceApi::RemoveDevicesAndMarkSlots(0, plainModel ? 0x10001 : 1, &id);
  if (r != 0) {
    SetRefusal(this, &disk, 1, r);
    return false;
  }
  SetResultText("The '%s' device can now be safely removed from the system. ", name.c_str());
  Refresh();
  return true;
}

bool RaidSystem::RemoveArray(uint32_t array) {
  if (!hotRemoval) return false;
  uint32_t id = array;
  int r = DeviceApi::QueryRemove(0, 0x101, &id);
  std::string removedText;
  if (r == 0) {
    SetArrayRemovedText(array, removedText);  // from the model as it was before the removal
    r = DeviceApi::RemoveDevicesAndMarkSlots(0, 1, &id);
  }
  if (r != 0) {
    std::string text;
    SetRemovalRefusedText(&array, 1, 0, text);
    SetResultText("%s", text.c_str());
    return false;
  }
  SetResultText("%s", removedText.c_str());
  Refresh();
  return true;
}

void RaidSystem::SetArrayRemovedText(uint32_t array, std::string& text) {
  std::string name;
  std::string members;
  if (RaidArray* object = FindArray(array)) {
    name = object->identifier;
    uint32_t ids[64];
    const int n = devinfo::MemberCount(object->info);
    for (int i = 0; i < n; ++i) ids[i] = devinfo::MemberId(object->info, i);
    int counter = 1;
    DescribeMemberPorts(ids, n, &counter, members);
  }
  text = "The '" + name + "' array is removed. Its member disks (" + members +
         ") can now be safely removed from the system.";
}

}  // namespace zb
