// Online capacity expansion and RAID level migration (the destination array of a transformation)
// and adding a disk to a critical array.
#include <algorithm>
#include <type_traits>

#include "server/model/array_naming.h"
#include "server/model/array_ops_support.h"
#include "server/model/creation_steps.h"
#include "server/model/device_api.h"
#include "server/model/device_record.h"
#include "server/model/operation_results.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_array.h"
#include "server/model/raid_system.h"

namespace zb {

namespace {

// Steps shared by both generations up to the driver call: member limit, the JBOD member order, the
// checks, and the in-use answer for the disks the source does not hold yet. False to stop (the
// result text says why, or is left as it was for an unknown source).
template <class Params>
bool PrepareTransform(RaidSystem* root, uint32_t source, Params* params, uint8_t* controller) {
  *controller = 0;
  std::vector<uint32_t> sourceMembers;
  std::vector<uint32_t> sourceDisks;  // the disks under the source, through its sub-arrays
  if (IsValidDeviceId(source)) {
    RaidArray* sourceArray = root->FindArray(source);
    if (sourceArray == nullptr) return false;
    int limit = 0;
    if (!RaidSystem::GetMaxArrayMembers(root, params->member_count, params->type, &limit)) {
      root->SetResultText("This type of array only support %i disks at most.", limit);
      return false;
    }
    const int n = devinfo::MemberCount(sourceArray->info);
    for (int i = 0; i < n; ++i) sourceMembers.push_back(devinfo::MemberId(sourceArray->info, i));
    if (sourceArray->level == RaidLevel::Jbod && params->type == 7) {
      // The source's disks come first, in source order: all of them or none.
      int matches = 0;
      const int count = params->member_count;
      for (int k = 0; k < n && k < count; ++k) {
        for (int j = 0; j < count; ++j) {
          if (params->members[j] != sourceMembers[static_cast<size_t>(k)]) continue;
          const uint32_t swap = params->members[j];
          params->members[j] = params->members[k];
          params->members[k] = swap;
          ++matches;
          break;
        }
      }
      if (matches > 0 && matches < n) {
        root->SetResultText("%s", "Either all or none of the drives in source JBOD array should be included in the "
                                  "destination array.");
        return false;
      }
    }
    *controller = arrayops::ControllerByte(source);
    // The destination is built over the source's disks: it keeps every one of them (a JBOD that
    // becomes a JBOD may also leave all of them out, above).
    sourceDisks = sourceArray->MemberDiskIds();
    const std::vector<uint32_t> chosen = arrayops::RecordMembers(*params);
    const bool mayLeaveAll = sourceArray->level == RaidLevel::Jbod && params->type == 7;
    const bool keepsAny = std::any_of(sourceDisks.begin(), sourceDisks.end(), [&](uint32_t id) {
      return std::find(chosen.begin(), chosen.end(), id) != chosen.end();
    });
    if (!(mayLeaveAll && !keepsAny)) {
      for (uint32_t id : sourceDisks) {
        if (!IsValidDeviceId(id) || std::find(chosen.begin(), chosen.end(), id) != chosen.end()) continue;
        PhysicalDisk* disk = root->FindDisk(id);
        root->SetResultText("Disk '%s' of array '%s' is left out: the destination must keep every disk of the source array.",
                            disk != nullptr ? disk->identifier.c_str() : "", sourceArray->identifier.c_str());
        return false;
      }
    }
  }
  // A disk that joins must be in no other array; the capacity check below would only find no room.
  for (uint32_t id : arrayops::RecordMembers(*params)) {
    if (!IsValidDeviceId(id) || std::find(sourceDisks.begin(), sourceDisks.end(), id) != sourceDisks.end()) continue;
    PhysicalDisk* disk = root->FindDisk(id);
    if (disk == nullptr || !IsValidDeviceId(devinfo::ParentId(disk->info))) continue;
    std::string owner;
    disk->GetParentArrayName(owner);
    root->SetResultText("Disk '%s' is in use by array '%s': choose disks that are in no other array.",
                        disk->identifier.c_str(), owner.c_str());
    return false;
  }
  bool checked = false;
  if constexpr (std::is_same_v<Params, NvlCreateArrayParamsV3>) {
    checked = root->CheckCreateArrayParamsV3(source, params);
  } else {
    checked = root->CheckCreateArrayParams(source, params);
  }
  if (!checked) return false;
  // The disks that join the array are written: the driver must let them go first.
  std::vector<uint32_t> joining;
  for (uint32_t id : arrayops::RecordMembers(*params)) {
    if (IsValidDeviceId(id) && std::find(sourceMembers.begin(), sourceMembers.end(), id) == sourceMembers.end()) {
      joining.push_back(id);
    }
  }
  if (!joining.empty() && !root->CheckDevicesNotInUse(static_cast<uint32_t>(joining.size()), joining.data())) {
    return false;
  }
  root->SetResultText("%s", "");
  return true;
}

// Destinations are reported by ports in an event; the third generation's keep a creation record and
// are reported in a notification.
constexpr creation::Report kTransformReport{"OCE/ORLM destination ", false, false, false};
constexpr creation::Report kTransformReportV3{"OCE/ORLM destination ", true, false, true};

}  // namespace

uint32_t RaidSystem::CreateTransform(uint32_t source, NvlCreateArrayParams* params) {
  if (params == nullptr) return kNoNewDevice;
  uint8_t controller = 0;
  if (!PrepareTransform(this, source, params, &controller)) return kNoNewDevice;
  creation::ToDriverForm(*params, perTypeOptions, creation::FlagRule::kRaid0);
  const uint32_t id = DeviceApi::CreateTransform(0, source, params);
  return creation::Finish(this, params, id, arrayops::RecordMembers(*params), controller, kTransformReport);
}

uint32_t RaidSystem::CreateTransformV3(uint32_t source, NvlCreateArrayParamsV3* params) {
  if (params == nullptr) return kNoNewDevice;
  uint8_t controller = 0;
  if (!PrepareTransform(this, source, params, &controller)) return kNoNewDevice;
  creation::ToDriverForm(*params, perTypeOptions, creation::FlagRule::kRaid0AndJbod);
  const uint32_t id = DeviceApi::CreateTransformV2(0, source, params);
  return creation::Finish(this, params, id, arrayops::RecordMembers(*params), controller, kTransformReportV3);
}

int RaidSystem::AddDiskToArray(uint32_t disk, uint32_t array) {
  PhysicalDisk* diskObject = FindDisk(disk);
  RaidArray* arrayObject = FindArray(array);
  if (diskObject == nullptr || arrayObject == nullptr) return kAddDiskRefused;
  if (!CheckDevicesNotInUse(0x10001, &disk)) return kAddDiskInUse;
  // The model may have been refreshed by the question: take the objects again.
  diskObject = FindDisk(disk);
  arrayObject = FindArray(array);
  if (diskObject == nullptr || arrayObject == nullptr) return kAddDiskRefused;
  const std::string diskName = diskObject->identifier;
  const std::string location = diskObject->locationText;
  const std::string arrayName = arrayObject->identifier;
  const uint8_t controller = arrayops::ControllerByte(disk);

  const int r = DeviceApi::AddDiskToArray(0, array, disk);
  int result = kAddDiskAdded;
  char type = 'I';
  if (r != 0) {
    SetResultText("Failed to add Disk '%s'(Location: %s) to array '%s'.", diskName.c_str(), location.c_str(),
                  arrayName.c_str());
    type = 'E';
    result = kAddDiskRefused;
  } else {
    SetResultText("Disk '%s' (Location: %s) has been added to array '%s' successfully.", diskName.c_str(),
                  location.c_str(), arrayName.c_str());
  }
  const std::string text = GetResultText();
  PostEvent(controller, type, text.c_str());
  Refresh();
  RaidArray* refreshed = FindArray(array);
  if (refreshed != nullptr && refreshed->CanRebuild()) DeviceApi::SetArrayState(0, array, 1);
  return result;
}

}  // namespace zb
