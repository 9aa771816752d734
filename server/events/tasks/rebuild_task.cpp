/*
 * Decides from the state bits passed in whether an array can be rebuilt, and starts the rebuild
 * through DeviceApi. An array that needs a rebuild gets the start command directly, while a
 * critical one first has to receive a hot spare. The result is a start, a refusal with its reason,
 * or a default value when there is nothing to do.
 */
#include "server/events/tasks/rebuild_task.h"

#include <cstring>
#include <vector>

#include "server/model/device_api.h"
#include "server/model/device_format.h"
#include "server/model/device_record.h"

namespace zb {

namespace {

constexpr int kMaxDisks = 256;
// Another task of the array (verify, foreground initialisation, expansion or migration) holds it.
constexpr uint32_t kOtherTask =
    ArrayStateBit::Verifying | ArrayStateBit::ForegroundInit | ArrayStateBit::Transforming | ArrayStateBit::NeedsMigrating;

RebuildStart Refused(const char* reason) { return {RebuildStartOutcome::kRefused, reason}; }

uint32_t StateOf(uint32_t arrayId) {
  NvlDeviceInfoV4 info;
  std::memset(&info, 0, sizeof info);
  // An array that cannot be read, or an id of another kind, counts as disabled.
  if (DeviceApi::GetDeviceInfoV4(0, arrayId, &info) != 0 || devinfo::Kind(info) != NVL_KIND_ARRAY) {
    return ArrayStateBit::Disabled;
  }
  return devinfo::ArrayState(info);
}

// The hot spares the driver lists (usable ones: not failed).
std::vector<uint32_t> HotSpares() {
  std::vector<uint32_t> ids(kMaxDisks, 0);
  const int count = DeviceApi::GetPhysicalDevices(0, ids.data(), kMaxDisks);
  std::vector<uint32_t> spares;
  // A negative count gives an empty list, and a count above 256 is cut to the buffer's size.
  for (int i = 0; i < count && i < kMaxDisks; ++i) {
    NvlDeviceInfoV4 info;
    std::memset(&info, 0, sizeof info);
    if (ids[i] == 0 || ids[i] == NVL_ID_INVALID) continue;
    if (DeviceApi::GetDeviceInfoV4(0, ids[i], &info) != 0 || devinfo::Kind(info) != NVL_KIND_DISK) continue;
    if ((devinfo::DiskFlags(info) & DiskFlag::Spare) && !(devinfo::DiskFlags(info) & DiskFlag::Disabled)) spares.push_back(ids[i]);
  }
  return spares;
}

RebuildStart StartRebuild(uint32_t arrayId) {
  if (DeviceApi::SetArrayState(0, arrayId, NVL_CMD_START_REBUILD) != 0) {
    return Refused("the controller refused the rebuild");
  }
  return {RebuildStartOutcome::kStarted, ""};
}

}  // namespace

RebuildStart StartScheduledRebuild(uint32_t arrayId, uint32_t state) {
  if (state & ArrayStateBit::Disabled) return Refused("the array is disabled");
  if (state & ArrayStateBit::Running) return {};
  // Tested before the other tasks, so a healthy array under verification gives the default result,
  // not a refusal.
  if (!(state & (ArrayStateBit::NeedsRebuild | ArrayStateBit::Critical))) return {};
  if (state & kOtherTask) return Refused("another task of the array must end first");
  if (state & ArrayStateBit::NeedsRebuild) return StartRebuild(arrayId);
  // Critical with no member to rebuild onto: a hot spare takes the failed member's place.
  for (uint32_t spare : HotSpares()) {
    // A spare the driver does not accept is passed over for the next one.
    if (DeviceApi::AddDiskToArray(0, arrayId, spare) != 0) continue;
    const uint32_t now = StateOf(arrayId);
    // The state is read again because adding the disk may already have set the rebuild running; a
    // second start command is then left out.
    if (now & ArrayStateBit::Running) return {RebuildStartOutcome::kStarted, ""};
    // Returns even if the start is refused, so at most one spare is added.
    return StartRebuild(arrayId);
  }
  return Refused("no hot spare can replace the failed member");
}

}  // namespace zb
