/*
 * Creates an array, transforms an existing one or adds spares from one command line. CliCreate
 * parses the words into a creation record, which then goes one of three ways: the spare type adds
 * each listed disk, a valid source array leads to a transform, and anything else creates a new
 * array. The disks to be written pass through one shared in-use check before the device operation.
 * The helper's result chooses the closing error line, and a successful creation or transform
 * rebuilds the device names.
 */
#include "server/cli/commands/cli_create.h"

#include <cstring>

#include "server/cli/commands/cli_create_options.h"
#include "server/cli/core/cli_device_table.h"
#include "server/cli/core/cli_events.h"
#include "server/cli/core/cli_help.h"
#include "server/cli/core/cli_words.h"
#include "server/model/device_api.h"
#include "server/model/device_record.h"
#include "server/model/raid_system.h"

namespace zb {

namespace {

// Keyed by the level code, not the RAID number: 3 is RAID 5, 5 is RAID 3, and 0x12 and 0x13 are
// the striped forms 1/0 and 5/0. An unlisted level gives null.
const char* CreateEventText(int level) {
  switch (level) {
    case 1: return "User %s Creating RAID 0 (Striping) Array '%s' %s.  ";
    case 2: return "User %s Creating RAID 1 (Mirroring) Array '%s' %s.  ";
    case 5: return "User %s Creating RAID 3  Array '%s' %s.  ";
    case 3: return "User %s Creating RAID 5  Array '%s' %s.  ";
    case 4: return "User %s Creating RAID 6  Array '%s' %s.  ";
    case 7: return "User %s Creating JBOD Array '%s' %s.  ";
    case 0x12: return "User %s Creating RAID 1/0 (Striped Mirroring) Array '%s' %s. ";
    case 0x13: return "User %s Creating RAID 5/0 (Striped RAID5) Array '%s' %s. ";
    default: return nullptr;
  }
}

// Keyed by the type the source array had before the change, not by the new layout.
const char* TransformEventText(int raidType) {
  switch (raidType) {
    case 1: return "User %s Transforming RAID 0 (Striping) Array '%s' %s.";
    case 2: return "User %s Transforming RAID 1 (Mirroring) Array '%s' %s.";
    case 3: return "User %s Transforming RAID 5  Array '%s' %s.  ";
    case 4: return "User %s Transforming RAID 6  Array '%s' %s.  ";
    case 5: return "User %s Transforming RAID 3  Array '%s' %s.";
    default: return nullptr;
  }
}

// The disks of the list that are members of no array yet: those the new layout writes.
bool MembersFree(CliContext* context, const uint32_t* ids, int count) {
  uint32_t disks[64];
  int n = 0;
  for (int i = 0; i < count && i < 64; ++i) {
    NvlDeviceInfoV4 info;
    // Only disks (kind 2) are collected, so an array in the list is passed over: two disks and one
    // array make n 2. With no disks at all the driver is not asked.
    if (ReadCliDeviceInfo(ids[i], &info) && info.kind == 2) disks[n++] = ids[i];
  }
  if (n == 0) return true;
  RaidSystem* root = RaidSystem::GetInstance();
  if (root->CheckDevicesNotInUse(static_cast<uint32_t>(n), disks)) return true;
  const std::string text = root->GetResultText();
  context->output->Error(text.empty() ? "Device maybe in use now!" : text.c_str());
  return false;
}

}  // namespace

// Returns 0 when the array was created, 1 when a member disk is uninitialized or legacy, and -1
// for other failures. CliCreate picks its error text by the difference, so 1 must stay distinct.
int CliCreateArray(CliContext* context, NvlCreateArrayParamsV3* record, int level) {
  for (int i = 0; i < record->member_count; ++i) {
    NvlDeviceInfoV4 info;
    if (!ReadCliDeviceInfo(record->members[i], &info)) return -1;
    if (info.kind == 2 && (info.disk.flags & (DiskFlag::Uninitialized | DiskFlag::Legacy)) != 0) return 1;
  }
  uint32_t members[64];
  std::memcpy(members, record->members, sizeof members);
  if (!MembersFree(context, members, record->member_count)) return -1;
  const uint32_t id = DeviceApi::CreateArrayV3(0, record);
  PostCliArrayEvent(context, CreateEventText(level), record->name, IsValidDeviceId(id));
  return IsValidDeviceId(id) ? 0 : -1;
}

int CliCreateTransform(CliContext* context, uint32_t source, NvlCreateArrayParamsV3* record) {
  NvlDeviceInfoV4 info;
  if (!ReadCliDeviceInfo(source, &info) || info.kind != 1) {
    context->output->Error("Invalid device id!");
    return -1;
  }
  if ((info.array.state & ArrayStateBit::AnyTask) != 0) {
    context->output->Error("Array has active task!");
    return -1;
  }
  // Disks that join the array are written: they must not be in use elsewhere.
  uint32_t joining[64];
  int n = 0;
  for (int i = 0; i < record->member_count && i < 64; ++i) {
    bool member = false;
    for (int k = 0; k < info.array.member_count && k < 64; ++k) member = member || info.array.members[k] == record->members[i];
    // The source's own members are left out, as they already belong to the array being changed.
    // With members 5 and 6 and a new list of 5, 6 and 7, only 7 is checked.
    if (!member) joining[n++] = record->members[i];
  }
  if (!MembersFree(context, joining, n)) return -1;
  const uint32_t id = DeviceApi::CreateTransformV2(0, source, record);
  char name[17] = {};
  std::memcpy(name, info.array.name, 16);
  PostCliArrayEvent(context, TransformEventText(info.array.raid_type), name, IsValidDeviceId(id));
  return IsValidDeviceId(id) ? 0 : -1;
}

int32_t CliCreate(CliContext* context) {
  if (context->argc < 3) {
    GetCliHelp("create", context->output);
    return -1;
  }
  if (CliRefuseRepeatedWords(context, 1) != 0) return -1;
  NvlCreateArrayParamsV3 record;
  int level = 0;
  if (!ParseCreateOptions(context, &record, &level)) return -1;
  if (level == kCliSpareType) {
    uint32_t members[64];
    std::memcpy(members, record.members, sizeof members);
    if (record.member_count > 0 && !MembersFree(context, members, record.member_count)) return -1;
    // The whole list was checked before the first disk is added. The loop stops at the first
    // failure and does not take back the disks already added.
    for (int i = 0; i < record.member_count; ++i) {
      if (DeviceApi::AddSpareDisk(0, record.members[i]) != 0) {
        context->output->Error("Create spare Error.");
        return -1;
      }
    }
    return 0;
  }
  const uint32_t source = FindCreateSource(context);
  int r;
  const bool transform = IsValidDeviceId(source);
  if (transform) {
    r = CliCreateTransform(context, source, &record);
  } else {
    r = CliCreateArray(context, &record, level);
  }
  if (r == 0) {
    RefreshCliDeviceNames();
    return 0;
  }
  if (transform) {
    context->output->Error("Create transform Error!");
  } else if (r == 1) {
    context->output->Error("Legacy disk has been selected!");
  } else {
    context->output->Error("Create array Error!");
  }
  return -1;
}

}  // namespace zb
