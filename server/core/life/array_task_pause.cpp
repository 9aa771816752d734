/*
 * Quiets the tasks running on the arrays of adapter index 0, unless the driver does so itself. It
 * lists the devices, reads the information record of each, and turns the state bits of a logical
 * device into at most one command. A device whose record cannot be read is passed over.
 */
#include "server/core/life/array_task_pause.h"

#include <cstring>

#include "nvlio/nvlio.h"
#include "server/model/device_api.h"
#include "server/model/device_record.h"
#include "server/model/driver_capabilities.h"

namespace zb {

namespace {
constexpr int kMaxArrays = 32;
constexpr uint8_t kLogicalDevice = 1;
}  // namespace

int PauseArrayTasks() {
  NvlDriverCapabilities caps;
  // A failed capability read counts as no such support, so the commands are still sent.
  if (ReadDriverCapabilities(&caps) == 0 && (caps.flags & NVL_CAPS_STOPS_TASKS_AT_SHUTDOWN) != 0) {
    return 0;
  }
  uint32_t ids[kMaxArrays];
  std::memset(ids, 0, sizeof ids);
  int count = DeviceApi::GetLogicalDevices(0, ids, kMaxArrays);
  int sent = 0;
  // The second bound keeps the index inside ids should the count exceed 32.
  for (int i = 0; i < count && i < kMaxArrays; ++i) {
    NvlDeviceInfoV4 info;
    std::memset(&info, 0, sizeof info);
    info.size = sizeof info;
    if (DeviceApi::GetDeviceInfoV4(0, ids[i], &info) != 0) continue;
    uint8_t kind;
    std::memcpy(&kind, reinterpret_cast<const uint8_t*>(&info) + 12, 1);
    if (kind != kLogicalDevice) continue;
    uint32_t state;
    std::memcpy(&state, reinterpret_cast<const uint8_t*>(&info) + 148, sizeof state);
    ArrayStateCommand command = 0;
    // The first matching bit wins: an array both Running and Verifying gets only the rebuild
    // pause.
    if (state & ArrayStateBit::ForegroundInit) {
      command = NVL_CMD_PAUSE_FG_INIT;
    } else if (state & ArrayStateBit::Running) {
      command = NVL_CMD_PAUSE_REBUILD;
    } else if (state & ArrayStateBit::Verifying) {
      command = NVL_CMD_ABORT_VERIFY;
    } else if (state & ArrayStateBit::Transforming) {
      command = NVL_CMD_PAUSE_TRANSFORM;
    }
    if (command == 0) continue;
    nvl_set_array_state(ids[i], command);
    ++sent;
  }
  return sent;
}

}  // namespace zb
