/*
 * Translates between a device id and the key by which a stored task finds its device again.
 * MakeTaskTarget builds the key when a task is added; the two Resolve functions rebuild the same
 * text or bytes from the devices present and compare. Making and resolving must therefore agree on
 * key form, cut length and member numbering, or stored tasks lose their device. Disks are known by
 * serial and model, arrays by their own key text or by their position in a parent array.
 */
#include "server/events/tasks/task_target.h"

#include <cstdio>
#include <cstring>

#include "server/model/device_api.h"
#include "server/model/device_record.h"
#include "server/model/driver_capabilities.h"

namespace zb {

namespace {

// Longest array key text in characters, for hexadecimal keys and for names. Keys are cut to it
// both when made and when compared.
constexpr int kHexKeyLimit = 28;
constexpr int kNameKeyLimit = 32;
// Sizes of the id buffers below; devices past these counts are not searched.
constexpr int kMaxPhysical = 256;
constexpr int kMaxLogical = 32;

bool ReadInfo(uint32_t id, NvlDeviceInfoV4& info) {
  std::memset(&info, 0, sizeof info);
  return DeviceApi::GetDeviceInfoV4(0, id, &info) == 0;
}

// Decides the form of array keys. A key stored in one form does not match while the driver reports
// the other.
bool HexKeys() { return ReadDriverCapabilityBits().taskKeyHex; }

// The key text of an array by itself: its hexadecimal key or its name.
std::string OwnKeyText(const NvlDeviceInfoV4& array, bool hex) {
  if (hex) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", devinfo::ArrayKey(array));
    return text;
  }
  return devinfo::ArrayName(array);
}

// Position 2 and parent text 1a2b give Member 2 of "1a2b", 18 characters. A parent name of 20
// characters gives 34, and a limit of 32 then cuts off its last character and the closing quote.
std::string MemberText(int position, const std::string& parentText, int limit) {
  char text[128];
  std::snprintf(text, sizeof text, "Member %d of \"%s\"", position, parentText.c_str());
  std::string out = text;
  if (static_cast<int>(out.size()) > limit) out.resize(limit);
  return out;
}

// The position (from 1) of id among the parent's members; 0 when it is not there.
int MemberPosition(const NvlDeviceInfoV4& parent, uint32_t id) {
  const int count = devinfo::MemberCount(parent);
  for (int i = 0; i < count; ++i)
    if (devinfo::MemberId(parent, i) == id) return i + 1;
  return 0;
}

// Compares whole texts, so a stored key that is just the beginning of text does not match. An
// empty text matches nothing, which keeps an array without a name from claiming a task with an
// empty key.
bool KeyEquals(const TaskRecord& record, const std::string& text) {
  if (text.empty() || text.size() > static_cast<size_t>(kTaskKeySize)) return false;
  const size_t stored = strnlen(reinterpret_cast<const char*>(record.key), kTaskKeySize);
  return stored == text.size() && std::memcmp(record.key, text.data(), stored) == 0;
}

// The rest of the field is zeroed so that KeyEquals finds the end; a key of full width has no
// terminator.
void SetKey(TaskRecord* record, const void* data, size_t length) {
  std::memset(record->key, 0, kTaskKeySize);
  std::memcpy(record->key, data, length < kTaskKeySize ? length : kTaskKeySize);
}

void SetTargetName(TaskRecord* record, const std::string& text) {
  std::memset(record->targetName, 0, kTaskTargetNameSize);
  // Unlike the key, the name leaves its last byte zero.
  std::memcpy(record->targetName, text.data(), text.size() < kTaskTargetNameSize ? text.size() : kTaskTargetNameSize - 1);
}

bool MakeArrayTarget(TaskRecord* record) {
  NvlDeviceInfoV4 info;
  if (!IsValidDeviceId(record->deviceId) || !ReadInfo(record->deviceId, info)) return false;
  if (devinfo::Kind(info) != NVL_KIND_ARRAY) return false;
  if (devinfo::ArrayState(info) & ArrayStateBit::Disabled) return false;
  const uint8_t type = devinfo::RaidType(info);
  // Relies on the order of the NVL_RAID constants.
  if (type < NVL_RAID_1 || type > NVL_RAID_3) return false;
  const bool hex = HexKeys();
  const int limit = hex ? kHexKeyLimit : kNameKeyLimit;
  const uint32_t parentId = devinfo::ParentId(info);
  NvlDeviceInfoV4 parent;
  // An array that is a member of another array is keyed by its place in the parent, not by its own
  // key text.
  if (IsValidDeviceId(parentId) && ReadInfo(parentId, parent) && devinfo::Kind(parent) == NVL_KIND_ARRAY) {
    const int position = MemberPosition(parent, record->deviceId);
    if (position > 0) {
      const std::string key = MemberText(position, OwnKeyText(parent, hex), limit);
      SetKey(record, key.data(), key.size());
      // The display name uses the parent's name even when the key is hexadecimal.
      SetTargetName(record, MemberText(position, devinfo::ArrayName(parent), kNameKeyLimit));
      return true;
    }
  }
  std::string key = OwnKeyText(info, hex);
  if (static_cast<int>(key.size()) > limit) key.resize(limit);
  SetKey(record, key.data(), key.size());
  SetTargetName(record, devinfo::ArrayName(info));
  return true;
}

}  // namespace

bool MakeTaskTarget(TaskRecord* record) {
  if (record == nullptr) return false;
  if (IsHealthTask(*record)) {
    // One byte less than the field, so the key stays terminated.
    SetKey(record, record->name, strnlen(record->name, kTaskKeySize - 1));
    return true;
  }
  if (IsDiskTask(*record)) {
    // A disk task without a valid device id is taken to mean all disks.
    if (!IsValidDeviceId(record->deviceId)) {
      const uint8_t all = kAllDisksKey;
      SetKey(record, &all, 1);
      return true;
    }
    NvlDeviceInfoV4 info;
    if (!ReadInfo(record->deviceId, info) || devinfo::Kind(info) != NVL_KIND_DISK) return false;
    if (devinfo::DiskFlags(info) & DiskFlag::Disabled) return false;
    uint8_t key[kTaskKeySize];
    // The serial and model widths together must fill the key exactly, since the local buffer is
    // not cleared first.
    std::memcpy(key, devinfo::SerialField(info), devinfo::kSerialWidth);
    std::memcpy(key + devinfo::kSerialWidth, devinfo::ModelField(info), devinfo::kModelWidth);
    SetKey(record, key, sizeof key);
    // A disk whose serial field begins with a zero byte cannot be keyed, and the add is refused.
    return record->key[0] != 0;
  }
  if (IsArrayTask(*record)) return MakeArrayTarget(record);
  return false;
}

void ResolveDiskTarget(TaskRecord* record) {
  if (record == nullptr) return;
  // Cleared first, so every return without a match leaves 0.
  record->deviceId = 0;
  // The zero second byte tells the all-disks mark from a serial that begins with the same byte.
  if (record->key[0] == kAllDisksKey && record->key[1] == 0) return;
  if (DeviceApi::GetControllerCount(0) <= 0) return;
  uint32_t ids[kMaxPhysical];
  const int count = DeviceApi::GetPhysicalDevices(0, ids, kMaxPhysical);
  for (int i = 0; i < count && i < kMaxPhysical; ++i) {
    NvlDeviceInfoV4 info;
    if (!IsValidDeviceId(ids[i]) || !ReadInfo(ids[i], info)) continue;
    // Compares the raw fields at full width, padding included, just as MakeTaskTarget copied them.
    if (std::memcmp(record->key, devinfo::SerialField(info), devinfo::kSerialWidth) == 0 &&
        std::memcmp(record->key + devinfo::kSerialWidth, devinfo::ModelField(info), devinfo::kModelWidth) == 0) {
      record->deviceId = ids[i];
      return;
    }
  }
}

void ResolveArrayTarget(TaskRecord* record) {
  if (record == nullptr) return;
  record->deviceId = 0;
  const bool hex = HexKeys();
  const int limit = hex ? kHexKeyLimit : kNameKeyLimit;
  uint32_t ids[kMaxLogical];
  const int count = DeviceApi::GetLogicalDevices(0, ids, kMaxLogical);
  for (int i = 0; i < count && i < kMaxLogical; ++i) {
    NvlDeviceInfoV4 info;
    if (!IsValidDeviceId(ids[i]) || !ReadInfo(ids[i], info) || devinfo::Kind(info) != NVL_KIND_ARRAY) continue;
    std::string own = OwnKeyText(info, hex);
    if (static_cast<int>(own.size()) > limit) own.resize(limit);
    if (KeyEquals(*record, own)) {
      record->deviceId = ids[i];
      return;
    }
    // Passed on uncut, as MakeArrayTarget does; MemberText applies the limit to the finished text.
    const std::string parentText = OwnKeyText(info, hex);
    const int members = devinfo::MemberCount(info);
    for (int m = 0; m < members; ++m) {
      const uint32_t memberId = devinfo::MemberId(info, m);
      NvlDeviceInfoV4 member;
      // Stops at the first member that is unreadable or no array, so an array built from disks
      // costs one extra query.
      if (!ReadInfo(memberId, member) || devinfo::Kind(member) != NVL_KIND_ARRAY) break;
      // Members count from 1 in the key, as in MemberPosition.
      if (KeyEquals(*record, MemberText(m + 1, parentText, limit))) {
        record->deviceId = memberId;
        return;
      }
    }
  }
}

}  // namespace zb
