/*
 * Turns the words of one command into a driver state change or a device operation. A slash in word
 * 1 marks a disk and its absence an array, which picks the path in delete, init and unplug;
 * rebuild applies the same test to word 2 to tell a joining disk from "start" or "stop". Names are
 * resolved to ids through the shared name table, so deleting an array and rescanning rebuild that
 * table, and the next lookup sees the changed devices.
 */
#include "server/cli/commands/cli_array_actions.h"

#include <cstring>
#include <string>

#include "server/cli/core/cli_device_table.h"
#include "server/cli/core/cli_events.h"
#include "server/cli/core/cli_help.h"
#include "server/cli/core/cli_words.h"
#include "server/model/device_api.h"
#include "server/model/device_record.h"
#include "server/model/raid_system.h"

namespace zb {

namespace {

constexpr uint8_t kKindArray = 1;
constexpr uint8_t kKindDisk = 2;

// Array state commands of the driver.
constexpr uint32_t kStartTask = 1;
// Sent both for a rebuild and for an initialization running in the background; a foreground one
// takes kPauseForegroundInit instead.
constexpr uint32_t kPauseRebuildOrInit = 2;
constexpr uint32_t kStartVerify = 4;
constexpr uint32_t kAbortVerify = 5;
constexpr uint32_t kPauseForegroundInit = 8;
constexpr uint32_t kStartTransform = 13;
constexpr uint32_t kPauseTransform = 14;

bool HasSlash(const char* word) { return std::strchr(word, '/') != nullptr; }

// Uses the command's own word as the help topic and returns -1, because a line that lacks its
// words counts as failed.
int Help(CliContext* c) {
  GetCliHelp(c->argv[0], c->output);
  return -1;
}
int Fail(CliContext* c, const char* text) {
  c->output->Error(text);
  return -1;
}
int FailBlank(CliContext* c, const char* text) {
  c->output->ErrorBlank(text);
  return -1;
}

// Asks the driver whether the disk may be written (the web pages ask the same before they write
// a disk). False with the error line appended when it is in use.
bool DiskFree(CliContext* c, uint32_t disk) {
  RaidSystem* root = RaidSystem::GetInstance();
  if (root->CheckDevicesNotInUse(0x10001, &disk)) return true;
  const std::string text = root->GetResultText();
  c->output->Error(text.empty() ? "Device maybe in use now!" : text.c_str());
  return false;
}

// Picks the event format by the record's raid_type, whose codes do not follow the RAID numbers: 3
// is RAID 5 and 5 is RAID 3. Each row keeps the same three placeholders, since one call serves
// them all. Other codes give null.
const char* DeleteEventText(int raidType) {
  switch (raidType) {
    case 1: return "User %s delete RAID 0 (Striping) Array '%s' %s.  ";
    case 2: return "User %s delete RAID 1 (Mirroring) Array '%s' %s.  ";
    case 3: return "User %s delete RAID 5 Array '%s' %s.  ";
    case 4: return "User %s delete RAID 6 Array '%s' %s.  ";
    case 5: return "User %s delete RAID 3 Array '%s' %s.  ";
    default: return nullptr;
  }
}

int DeleteSpare(CliContext* c) {
  const int32_t id = FindCliDeviceId(c->argv[1]);
  NvlDeviceInfoV4 info;
  if (!IsValidDeviceId(id) || !ReadCliDeviceInfo(static_cast<uint32_t>(id), &info)) return FailBlank(c, "Invalid device id!");
  if ((info.disk.flags & DiskFlag::Spare) == 0) return Fail(c, "The device is not a spare!");
  if (DeviceApi::RemoveSpareDisk(0, static_cast<uint32_t>(id)) != 0) return Fail(c, "Spare delete failed!");
  return 0;
}

int DeleteArray(CliContext* c) {
  const int32_t id = FindCliDeviceId(c->argv[1]);
  if (!IsValidDeviceId(id)) return Fail(c, "Invalid device id.\n");
  NvlDeviceInfoV4 info;
  // Read before the deletion, because the event posted afterwards needs the array's name and type.
  if (!ReadCliDeviceInfo(static_cast<uint32_t>(id), &info)) return FailBlank(c, "Invalid device id!");
  uint32_t ids[1] = {static_cast<uint32_t>(id)};
  if (DeviceApi::QueryRemove(0, 1, ids) != 0) return Fail(c, "Array may be in use.");
  const int r = DeviceApi::DeleteArrayWithTasks(0, static_cast<uint32_t>(id), 0);
  // The copy takes 16 bytes; the zeroed 17th ends the string even when the name fills all of them.
  char name[17] = {};
  std::memcpy(name, info.array.name, 16);
  // The event is posted for success and failure alike, while the names are rebuilt only after a
  // real deletion.
  PostCliArrayEvent(c, DeleteEventText(info.array.raid_type), name, r == 0);
  if (r == 0) {
    RefreshCliDeviceNames();
    return 0;
  }
  c->output->Error("Delete array Error!");
  return r;
}

}  // namespace

int32_t CliDelete(CliContext* c) {
  if (c->argc < 2) return Help(c);
  return HasSlash(c->argv[1]) ? DeleteSpare(c) : DeleteArray(c);
}

int32_t CliInit(CliContext* c) {
  if (c->argc < 2) return Help(c);
  // A word that cannot be a device name is refused as such, never answered with silence.
  if (!BeginsWithDigit(c->argv[1])) return Fail(c, "Invalid device id!");
  const int32_t id = FindCliDeviceId(c->argv[1]);
  NvlDeviceInfoV4 info;
  if (HasSlash(c->argv[1])) {
    // The command table allows three words for the array form, so the disk form has to refuse the
    // third one itself.
    if (CliRefuseExtraWords(c, 2, "init {disk_id} takes no word after the disk") != 0) return -1;
    if (!IsValidDeviceId(id) || !ReadCliDeviceInfo(static_cast<uint32_t>(id), &info) || info.kind != kKindDisk) {
      return FailBlank(c, "Invalid device id!");
    }
    if (!DiskFree(c, static_cast<uint32_t>(id))) return -1;
    uint32_t ids[1] = {static_cast<uint32_t>(id)};
    if (DeviceApi::InitDisks(0, 1, ids) != 0) return Fail(c, "Can't init disk.");
    return 0;
  }
  bool start = true;
  if (ReadCliStateWord(c, 2, &start) != 0) return -1;
  // A dash in the name marks a sub-array, which is refused before the driver is asked.
  if (std::strchr(c->argv[1], '-') != nullptr) return Fail(c, "Can not init sub-array!");
  if (!IsValidDeviceId(id)) return Fail(c, "Invalid array id!");
  if (!ReadCliDeviceInfo(static_cast<uint32_t>(id), &info) || info.kind != kKindArray) {
    return FailBlank(c, "Invalid array id!");
  }
  if (start) {
    if (DeviceApi::SetArrayState(0, static_cast<uint32_t>(id), kStartTask) != 0) {
      return Fail(c, "Start initializing failed.");
    }
    return 0;
  }
  const uint32_t state = info.array.state;
  // Stopping needs the command that matches how the initialization runs. With NeedsInit and
  // Running both set it runs in the background and gets command 2; with either bit clear, command
  // 8 goes out.
  const bool background = (state & ArrayStateBit::NeedsInit) && (state & ArrayStateBit::Running);
  const uint32_t command = background ? kPauseRebuildOrInit : kPauseForegroundInit;
  if (DeviceApi::SetArrayState(0, static_cast<uint32_t>(id), command) != 0) return Fail(c, "Stop Initailizing failed.");
  return 0;
}

namespace {

int SetRebuild(CliContext* c, bool start) {
  const int32_t id = FindCliDeviceId(c->argv[1]);
  NvlDeviceInfoV4 info;
  if (!IsValidDeviceId(id) || !ReadCliDeviceInfo(static_cast<uint32_t>(id), &info) || info.kind != kKindArray) {
    return Fail(c, "Invalid array id!");
  }
  // Either bit is enough: an array marked Critical but not NeedsRebuild passes, and one with
  // neither is refused. The same condition guards both start and stop.
  if ((info.array.state & (ArrayStateBit::NeedsRebuild | ArrayStateBit::Critical)) == 0) return Fail(c, "Invaild operation!");
  if (DeviceApi::SetArrayState(0, static_cast<uint32_t>(id), start ? kStartTask : kPauseRebuildOrInit) != 0) {
    return Fail(c, "Start rebuild array error!");
  }
  return 0;
}

int RebuildWithDisk(CliContext* c) {
  const int32_t array = FindCliDeviceId(c->argv[1]);
  const int32_t disk = FindCliDeviceId(c->argv[2]);
  if (!IsValidDeviceId(array) || !IsValidDeviceId(disk)) return Fail(c, "Invalid device id or array id\n");
  // One record serves both reads: the array's data overwrites the disk's. Each kind is therefore
  // tested right after its own read, which also catches a disk and an array given in the wrong
  // order.
  NvlDeviceInfoV4 info;
  if (!ReadCliDeviceInfo(static_cast<uint32_t>(disk), &info) || info.kind != kKindDisk) {
    return Fail(c, "Invalid device id!");
  }
  if (!ReadCliDeviceInfo(static_cast<uint32_t>(array), &info) || info.kind != kKindArray) {
    return Fail(c, "Invalid array id!");
  }
  if (!DiskFree(c, static_cast<uint32_t>(disk))) return -1;
  if (DeviceApi::AddDiskToArray(0, static_cast<uint32_t>(array), static_cast<uint32_t>(disk)) != 0) {
    return Fail(c, "Add disk to array failed!");
  }
  return 0;
}

}  // namespace

int32_t CliRebuild(CliContext* c) {
  if (c->argc < 2) return Help(c);
  if (c->argc == 2) return SetRebuild(c, true);
  // The slash test comes before the word comparisons, so a disk id is never reported as an unknown
  // word.
  if (HasSlash(c->argv[2])) return RebuildWithDisk(c);
  if (std::strcmp(c->argv[2], "start") == 0) return SetRebuild(c, true);
  if (std::strcmp(c->argv[2], "stop") == 0) return SetRebuild(c, false);
  return CliUnknownWord(c, "word", c->argv[2], "rebuild", "start, stop or a disk id");
}

int32_t CliVerify(CliContext* c) {
  if (c->argc < 2) return Help(c);
  bool start = true;
  // The state word is settled first, so a wrong one fails before the device is looked up.
  if (ReadCliStateWord(c, 2, &start) != 0) return -1;
  const int32_t id = FindCliDeviceId(c->argv[1]);
  if (!IsValidDeviceId(id)) return Fail(c, "Invalid array id!");
  if (DeviceApi::SetArrayState(0, static_cast<uint32_t>(id), start ? kStartVerify : kAbortVerify) != 0) {
    return Fail(c, "Can not set verify.");
  }
  return 0;
}

int32_t CliOceOrlm(CliContext* c) {
  if (c->argc < 2) return Help(c);
  bool start = true;
  if (c->argc > 2) {
    if (std::strcmp(c->argv[2], "stop") == 0) {
      start = false;
    } else if (std::strcmp(c->argv[2], "start") != 0) {
      return CliUnknownWord(c, "word", c->argv[2], "OCE/ORLM", "start or stop");
    }
  }
  const int32_t id = FindCliDeviceId(c->argv[1]);
  NvlDeviceInfoV4 info;
  if (!IsValidDeviceId(id) || !ReadCliDeviceInfo(static_cast<uint32_t>(id), &info) || info.kind != kKindArray) {
    return Fail(c, "Invalid device id!");
  }
  if (DeviceApi::SetArrayState(0, static_cast<uint32_t>(id), start ? kStartTransform : kPauseTransform) != 0) {
    return Fail(c, "set OCE/ORLM Failed!");
  }
  return 0;
}

int32_t CliUnplug(CliContext* c) {
  if (c->argc != 2) return Help(c);
  const int32_t id = FindCliDeviceId(c->argv[1]);
  uint32_t ids[1] = {static_cast<uint32_t>(id)};
  // A disk needs only a valid id here, an array also a readable record. In both cases QueryRemove
  // must agree before the removal, whose result is returned unchanged.
  if (HasSlash(c->argv[1])) {
    if (!IsValidDeviceId(id)) return Fail(c, "Invalid device id!");
    if (DeviceApi::QueryRemove(0, 0x101, ids) != 0) return FailBlank(c, "Device maybe in use now!");
    return DeviceApi::RemoveDevicesAndMarkSlots(0, 1, ids);
  }
  NvlDeviceInfoV4 info;
  if (!IsValidDeviceId(id) || !ReadCliDeviceInfo(static_cast<uint32_t>(id), &info)) return Fail(c, "Invalid device id!");
  if (DeviceApi::QueryRemove(0, 0x101, ids) != 0) return FailBlank(c, "Array maybe in use now!");
  return DeviceApi::RemoveDevicesAndMarkSlots(0, 1, ids);
}

int32_t CliRescan(CliContext*) {
  const int r = DeviceApi::RescanDevices(0);
  // The names are rebuilt whatever the scan returned, so later lookups work on the current
  // devices.
  RefreshCliDeviceNames();
  return r;
}

}  // namespace zb
