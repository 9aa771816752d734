#include "server/core/driver/driver_reopen.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "nvlio/nvlio.h"
#include "platform/mutex.h"
#include "server/core/driver/server_init.h"
#include "server/core/runtime/data_paths.h"
#include "server/core/runtime/driver_table.h"
#include "server/core/runtime/server_settings.h"
#include "server/core/runtime/server_state.h"
#include "server/model/device_api.h"
#include "server/model/diskcheck/check_disk.h"
#include "server/model/driver_capabilities.h"
#include "server/model/raid_system.h"

namespace zb {

namespace {

constexpr int kDriverNameBuffer = 32;

// Never destroyed: the monitor thread may still re-open while the process ends.
zb::Mutex& ReopenLock() {
  static zb::Mutex* lock = new zb::Mutex;
  return *lock;
}

void LoadTempThreshold() {
  int threshold = GetTempThreshold(nullptr);
  ServerState.tempThreshold = threshold < 0 ? kDefaultTempThreshold : threshold;
}

}  // namespace

void BuildDevicePath(char* out, size_t size, int port) { std::snprintf(out, size, "\\\\.\\scsi%d:", port); }

bool DriverAnswers() {
  uint32_t version = DeviceApi::GetVersion(0);
  return version != 0 && version != 0xFFFFFFFFu;
}

void ChangeDriverUnderReopenLock(const std::function<void()>& change) {
  zb::MutexLock guard(ReopenLock());
  change();
}

int ReopenDriver(bool force) {
  zb::MutexLock guard(ReopenLock());
  if (!force && ServerState.driverLost.load() == 0 && DriverAnswers()) return kReopenDone;

  ServerState.driverLost = 1;
  DeviceApi::DevDeinit();
  RaidSystem::GetInstance()->Invalidate();

  char path[64];
  BuildDevicePath(path, sizeof path, ServerState.scsiPort.load());
  if (DeviceApi::DevInit(path, 1) != 0 && DeviceApi::DevInit(nullptr, 1) != 0) {
    RefillDriverTable();
    return kReopenNoDevice;
  }
  char name[kDriverNameBuffer];
  std::memset(name, 0, sizeof name);
  int port = nvl_get_driver_name(nullptr, name, sizeof name);
  if (port < 0) {
    DeviceApi::DevDeinit();
    return kReopenNoName;
  }
  name[sizeof name - 1] = '\0';
  SetServerDriver(name, port);
  std::printf("[DriverName:%s], scsinum:%d\n", name, port);
  std::fflush(stdout);
  RefillDriverTable();

  const DriverCapabilityBits caps = ReadDriverCapabilityBits();
  if (!caps.answered) {
    LoadTempThreshold();
    return kReopenNoCapabilities;
  }
  // Checks of the driver that went away cannot go on: the table starts empty, without events.
  if (caps.diskCheck) ResetAllCheckDisk();
  // Another driver, or a data folder that could not be told at start (or has changed): the data
  // paths and the user file are built again before any login relies on them.
  if (InitializedDriverName() != name || DataPathsOutdated()) InitServer();
  ServerState.driverLost = 0;
  LoadTempThreshold();
  return kReopenDone;
}

}  // namespace zb
