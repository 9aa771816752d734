// Maintenance of one array or disk: delete, rename, spare pool, SSD cache, cache policy, disk
// queuing and cache switches, disk initialisation, and the devices in DV mode.
#include <cstring>

#include "server/model/array_ops_support.h"
#include "server/model/device_api.h"
#include "server/model/device_record.h"
#include "server/model/operation_results.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_array.h"
#include "server/model/raid_system.h"
#include "server/model/array_recovery.h"

namespace zb {

namespace {

// Carries out single maintenance operations on an array or disk, following one pattern: look the
// device up, copy its name and controller, call the driver, and write the outcome to the result
// text. Refusals before the driver call post no event; after it, most operations post the text as
// an 'I' or 'E' event. Operations that change which devices exist or what they are called then
// refresh the whole root, while the policy and disk switches reload just the devices concerned.
// Object pointers are looked up again after the in-use check instead of being carried across it.
constexpr char kNoArrayText[] = "Array does not exist.It is possibly unplugged or deleted.";
constexpr char kParameterError[] = "Parameter error.";

// Ties one switch to its place in the driver's settings record and to two bits of the disk's
// feature byte. A feature byte of 0xC0, for example, means that NCQ is supported and on.
struct DiskOption {
  uint32_t code;       // mask of NvlDeviceSettings
  const char* name;
  // An offset from the start of the record, so the table must be kept in step with the layout of
  // NvlDeviceSettings.
  size_t settingsByte;  // byte of NvlDeviceSettings that carries the new state
  uint8_t supported;   // bits of the disk's feature byte
  uint8_t on;
};

constexpr DiskOption kDiskOptions[] = {
    {2, "TCQ", 5, 0x10, 0x20},
    {4, "NCQ", 6, 0x40, 0x80},
    {8, "Write Cache", 7, 0x04, 0x08},
    {16, "Read Ahead", 8, 0x01, 0x02},
};

// Matches one code exactly. A combination such as 6 finds no entry, so each call can change one
// switch only.
const DiskOption* FindDiskOption(uint32_t code) {
  for (const DiskOption& option : kDiskOptions) {
    if (option.code == code) return &option;
  }
  return nullptr;
}

// The enclosure of a disk asks for its queuing settings to apply to every disk it holds.
bool EnclosureWideSettings(const NvlDeviceInfoV4& disk) {
  const int controller = devinfo::ControllerIndex(disk);
  const int channel = devinfo::Channel(disk);
  NvlEnclosureInfoV4 info;
  std::memset(&info, 0, sizeof info);
  if (DeviceApi::GetEnclosureInfoV4(0, controller, channel, &info) != 0) {
    // Cleared again because the failed call may have filled part of the record. If the older call
    // fails too, the answer is false and the setting stays with the one disk.
    std::memset(&info, 0, sizeof info);
    if (nvl_get_enclosure_info_v3(controller, channel, &info) != 0) return false;
  }
  return (info.flags & 0x02) != 0;
}

}  // namespace

int RaidSystem::DeleteArray(uint32_t array) {
  if (FindArray(array) == nullptr) {
    SetResultText("%s", kNoArrayText);
    return kResultRefused;
  }
  // The driver must release the array before it is deleted; the check comes after the first lookup
  // so that an unknown array gets its own message.
  if (!CheckDevicesNotInUse(1, &array)) return kResultRefused;
  RaidArray* object = FindArray(array);
  if (object == nullptr) {
    SetResultText("%s", kNoArrayText);
    return kResultRefused;
  }
  // Copied now because the messages below are written after the deletion, when the object can no
  // longer be relied on.
  const std::string name = object->identifier;
  const uint8_t controller = arrayops::ControllerByte(array);
  const int r = DeviceApi::DeleteArrayWithTasks(0, array, 0);
  if (r == 0) {
    // Done only on success: an array that could not be deleted still needs its record.
    ReleaseArrayRecoveryRecord(array);  // a deleted array keeps no record
    SetResultText("Array '%s' has been deleted successfully.", name.c_str());
  } else {
    SetResultText("Failed to delete array '%s'.", name.c_str());
  }
  const std::string text = GetResultText();
  PostEvent(controller, r == 0 ? 'I' : 'E', text.c_str());
  Refresh();
  return r;
}

// The name rules include uniqueness among the existing arrays, so renaming an array to the name it
// already has is refused.
int RaidSystem::RenameArray(uint32_t array, const std::string& name) {
  if (!CheckArrayName(name)) return kResultRefused;
  RaidArray* object = FindArray(array);
  if (object == nullptr) {
    SetResultText("%s", kNoArrayText);
    return kResultRefused;
  }
  const std::string oldName = object->identifier;
  const uint8_t controller = arrayops::ControllerByte(array);
  NvlArrayInfoUpdate update;
  std::memset(&update, 0, sizeof update);
  update.mask = NVL_UPDATE_NAME;
  // The record was cleared and at most its size less one is copied, so the name always ends with a
  // zero byte.
  std::memcpy(update.name, name.data(), std::min(name.size(), sizeof update.name - 1));
  const int r = DeviceApi::SetArrayInfoUpdatingTasks(0, array, &update);
  if (r == 0) {
    SetResultText("Rename array '%s' to '%s' successfully.", oldName.c_str(), name.c_str());
  } else {
    SetResultText("Failed to rename array '%s' to '%s'.", oldName.c_str(), name.c_str());
  }
  const std::string text = GetResultText();
  PostEvent(controller, r == 0 ? 'I' : 'E', text.c_str());
  Refresh();
  return r;
}

// A disk unknown to the root is refused without a new result text, so the caller has to explain
// that case from the return value.
int RaidSystem::AddSpareDisk(uint32_t disk) {
  if (FindDisk(disk) == nullptr) return kResultRefused;
  if (!CheckDevicesNotInUse(0x10001, &disk)) return kResultRefused;
  PhysicalDisk* object = FindDisk(disk);
  if (object == nullptr) return kResultRefused;
  const std::string name = object->identifier;
  const std::string location = object->locationText;
  const uint8_t controller = arrayops::ControllerByte(disk);
  const int r = DeviceApi::AddSpareDisk(0, disk);
  if (r == 0) {
    SetResultText("Disk '%s' (Location: %s) has been put into spare pool successfully.", name.c_str(), location.c_str());
  } else {
    SetResultText("Failed to put disk '%s' (Location: %s) into spare pool.", name.c_str(), location.c_str());
  }
  const std::string text = GetResultText();
  PostEvent(controller, r == 0 ? 'I' : 'E', text.c_str());
  Refresh();
  return r;
}

int RaidSystem::RemoveSpareDisk(uint32_t disk) {
  PhysicalDisk* object = FindDisk(disk);
  // An unknown disk has a result code of its own here, unlike the general refusal used when a disk
  // is added.
  if (object == nullptr) return kSpareUnknown;
  const std::string name = object->identifier;
  const std::string location = object->locationText;
  const uint8_t controller = arrayops::ControllerByte(disk);
  const int r = DeviceApi::RemoveSpareDisk(0, disk);
  if (r == 0) {
    SetResultText("Disk '%s' (Location: %s) has been removed from spare pool successfully.", name.c_str(),
                  location.c_str());
  } else {
    SetResultText("Failed to remove disk '%s' (Location: %s) from spare pool.", name.c_str(), location.c_str());
  }
  const std::string text = GetResultText();
  PostEvent(controller, r == 0 ? 'I' : 'E', text.c_str());
  Refresh();
  return r;
}

// Adds the disks listed in the record as a cache to the array it names. The event is posted, but
// the root is not refreshed here.
int RaidSystem::AddCache(NvlCreateCcParams* params) {
  if (params == nullptr) return kResultRefused;
  const uint32_t array = params->array_id;
  RaidArray* object = FindArray(array);
  if (object == nullptr) {
    SetResultText("%s", kNoArrayText);
    return kResultRefused;
  }
  // Must precede the copy below, whose local array has exactly this many places.
  if (params->disk_count > arrayops::kMaxRecordMembers) {
    SetResultText("%s", kParameterError);
    return kResultRefused;
  }
  // The cache's disks are written: the driver must let them go first.
  uint32_t disks[arrayops::kMaxRecordMembers];
  const int count = params->disk_count;
  for (int i = 0; i < count; ++i) disks[i] = params->disk_ids[i];
  // A record without disks has nothing to ask the driver about and goes straight on.
  if (count > 0 && !CheckDevicesNotInUse(static_cast<uint32_t>(count), disks)) return kResultRefused;
  object = FindArray(array);
  if (object == nullptr) {
    SetResultText("%s", kNoArrayText);
    return kResultRefused;
  }
  const std::string name = object->identifier;
  const uint8_t controller = arrayops::ControllerByte(array);
  // This call takes the controller of the array as its first argument, where the DeviceApi calls
  // here pass 0.
  const int r = nvl_create_cc(controller, params);
  if (r == 0) {
    SetResultText("Array '%s' has added a cache successfully.", name.c_str());
  } else {
    SetResultText("Failed to added a cache to Array '%s'.", name.c_str());
  }
  const std::string text = GetResultText();
  PostEvent(controller, r == 0 ? 'I' : 'E', text.c_str());
  return r;
}

// The array need not be known to the root: the request goes to the driver either way, and only the
// wording of the success text depends on the name.
int RaidSystem::RemoveCache(uint32_t array) {
  const uint8_t controller = arrayops::ControllerByte(array);
  RaidArray* object = FindArray(array);
  const bool known = object != nullptr;
  const std::string name = known ? object->identifier : std::string();
  const int r = DeviceApi::DeleteCc(0, array);
  // Any non-zero result is reported as a cache that still holds unwritten data, and the event is
  // posted as an error although the text announces a later removal.
  if (r != 0) {
    SetResultText("%s", "Cache is dirty now. It will be removed when all data are synchronized to ZephonCache.");
  } else if (known) {
    SetResultText("Cache has been removed from Array '%s' successfully.", name.c_str());
  } else {
    SetResultText("%s", "Cache has been removed successfully.");
  }
  const std::string text = GetResultText();
  PostEvent(controller, r == 0 ? 'I' : 'E', text.c_str());
  return r;
}

int RaidSystem::RecoverCache(uint32_t array) {
  const int r = DeviceApi::ReenableArray(0, array);
  SetResultText("%s", r == 0 ? "ZephonCache has been recovered successfully." : "Failed to recovered this ZephonCache.");
  const std::string text = GetResultText();
  // The event is filed under controller 0, not under the one taken from the array id.
  PostEvent(0, r == 0 ? 'I' : 'E', text.c_str());
  Refresh();
  return r;
}

// A policy of 0 to 2 is sent as it stands; -1 asks for a switch based on the policy last read.
int RaidSystem::SetCachePolicy(uint32_t array, int policy) {
  RaidArray* object = FindArray(array);
  if (object == nullptr || policy < -1 || policy > 2) {
    SetResultText("%s", kParameterError);
    return kResultRefused;
  }
  uint8_t sent = static_cast<uint8_t>(policy);
  // Write-back becomes write-through, and any other current policy becomes write-back. This also
  // replaces the 255 that the cast above makes of -1.
  if (policy == -1) sent = devinfo::CachePolicy(object->info) == NVL_CACHE_WRITE_BACK ? NVL_CACHE_WRITE_THROUGH : NVL_CACHE_WRITE_BACK;
  NvlVdevSettings settings;
  std::memset(&settings, 0, sizeof settings);
  settings.tag0 = 1;
  settings.tag1 = 2;
  settings.tag2 = 1;
  settings.policy = sent;
  const int r = DeviceApi::SetVdevInfo(0, array, &settings);
  SetResultText("%s", r == 0 ? "Cache Policy has been changed." : "Failed to change Cache Policy.");
  // Reloaded after a failure as well, so the object shows what the driver really holds.
  if (object->idValid) object->Refresh();
  return r;
}

// Toggles the switch; the caller cannot ask for a particular state. The direction comes from the
// feature byte last read, and a switch the disk does not support is refused as a parameter error.
int RaidSystem::SetDiskCacheOption(uint32_t disk, uint32_t option) {
  PhysicalDisk* object = FindDisk(disk);
  const DiskOption* entry = FindDiskOption(option);
  const uint8_t features = object != nullptr ? object->info.disk.features : 0;
  if (object == nullptr || entry == nullptr || (features & entry->supported) == 0) {
    SetResultText("%s", kParameterError);
    return kResultRefused;
  }
  const bool wasOn = (features & entry->on) != 0;
  NvlDeviceSettings settings;
  std::memset(&settings, 0, sizeof settings);
  settings.mask = entry->code;
  // Only the byte of this switch is set, and the mask names the same switch. With code 8 and a
  // write cache that is on, byte 7 becomes 0.
  reinterpret_cast<uint8_t*>(&settings)[entry->settingsByte] = wasOn ? 0 : 1;
  const int r = DeviceApi::SetDeviceInfoV2(0, disk, &settings);
  const char* word = wasOn ? "disable" : "enable";
  if (object->idValid) object->Refresh();
  const std::string name = object->identifier;
  if (r != 0) {
    SetResultText("FAILED to %s %s's %s.", word, name.c_str(), entry->name);
    return r;
  }
  // The format adds the final "d", making "enabled" or "disabled" from the same word the failure
  // text uses.
  SetResultText("%s's %s has been %sd.", name.c_str(), entry->name, word);
  const NvlDeviceInfoV4 info = object->info;
  // Only the two queuing switches, codes 2 and 4, spread through an enclosure; write cache and
  // read ahead stay with the single disk.
  if ((entry->code == 2 || entry->code == 4) && (devinfo::DiskFlags(info) & DiskFlag::ThreePartLocation) &&
      EnclosureWideSettings(info)) {
    for (PhysicalDisk* other : disks) {
      if (other == nullptr || other == object) continue;
      // Members of the same enclosure share controller and channel and differ in device index.
      if (devinfo::ControllerIndex(other->info) != devinfo::ControllerIndex(info) ||
          devinfo::Channel(other->info) != devinfo::Channel(info) ||
          devinfo::DeviceIndex(other->info) == devinfo::DeviceIndex(info)) {
        continue;
      }
      // The others get the state just set, not a toggle of their own, so they all end up alike.
      // Each call has its own copy of the record, and its result does not affect the return value,
      // which speaks for the named disk.
      NvlDeviceSettings same = settings;
      DeviceApi::SetDeviceInfoV2(0, other->id, &same);
      if (other->idValid) other->Refresh();
    }
  }
  return r;
}

// A disk the root does not know is still passed to the driver once the in-use check agrees; its
// name and location are then empty in the messages.
int RaidSystem::InitializeDevice(uint32_t disk) {
  if (!CheckDevicesNotInUse(0x10001, &disk)) return kResultRefused;
  std::string name;
  std::string location;
  if (PhysicalDisk* object = FindDisk(disk)) {
    name = object->identifier;
    location = object->locationText;
  }
  const uint8_t controller = arrayops::ControllerByte(disk);
  const int r = DeviceApi::InitDisks(0, 1, &disk);
  if (r == 0) {
    SetResultText("Device '%s' (%s) has been initialized.", name.c_str(), location.c_str());
  } else {
    SetResultText("Failed to initialize device '%s' (%s).", name.c_str(), location.c_str());
  }
  const std::string text = GetResultText();
  PostEvent(controller, r == 0 ? 'I' : 'E', text.c_str());
  Refresh();
  return r;
}

// Kind 1 lists positions, so `positions` needs room for 32 entries, or may be null to get the
// count alone. With entries 0 and 3 set to 1 it receives 0 and 3, and the count is 2. True means
// that a mode is active, even when the count is 0.
bool RaidSystem::GetDvModeDevices(int* positions, int* count) {
  if (dvModeKind == 1) {
    int n = 0;
    for (int p = 0; p < 32; ++p) {
      if (dvModeBlock[p] == 1) {
        if (positions != nullptr) positions[n] = p;
        ++n;
      }
    }
    if (count != nullptr) *count = n;
    return true;
  }
  if (dvModeKind == 2) {
    uint32_t key = 0;
    // For kind 2 the first four bytes of the block hold an array key; memcpy reads them without
    // any demand on alignment.
    std::memcpy(&key, dvModeBlock, sizeof key);
    RaidArray* array = key != 0 ? FindArrayByKey(key) : nullptr;
    // At most one array is counted, and only at top level. `positions` is not written for this
    // kind, so callers must not read it.
    if (count != nullptr) *count = array != nullptr && array->IsTopLevel() ? 1 : 0;
    return true;
  }
  if (positions != nullptr) positions[0] = -1;
  if (count != nullptr) *count = 0;
  return false;
}

// The meaning of the argument follows the kind: a position from 0 to 31 for kind 1, where the
// range test guards the block, and an array key for kind 2.
bool RaidSystem::IsDvModeDevice(int position) {
  if (dvModeKind == 1) return position >= 0 && position < 32 && dvModeBlock[position] == 1;
  if (dvModeKind == 2) {
    uint32_t key = 0;
    std::memcpy(&key, dvModeBlock, sizeof key);
    return static_cast<uint32_t>(position) == key;
  }
  return false;
}

}  // namespace zb
