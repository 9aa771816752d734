/*
 * Connects the scheduler to the disk checks through function pointers; StartCheckFromTask adapts
 * the int arguments of a task to the byte parameters of StartCheckDisk.
 */
#include "server/events/diskservices/disk_services.h"

#include "server/events/tasks/scheduler_hooks.h"
#include "server/model/diskcheck/check_disk.h"
#include "server/model/health/disk_health.h"

namespace zb {

namespace {

int StartCheckFromTask(uint32_t diskId, int requester, int repair) {
  return StartCheckDisk(diskId, static_cast<uint8_t>(requester), static_cast<uint8_t>(repair ? 1 : 0));
}

}  // namespace

void RegisterDiskServices() {
  // Starts from the current hooks, so that those not set here survive the write back.
  SchedulerHooks hooks = GetSchedulerHooks();
  hooks.startCheckDisk = &StartCheckFromTask;
  hooks.checkDiskHealth = &CheckDiskHealth;
  hooks.checkDeviceSmart = &CheckDeviceSmart;
  SetSchedulerHooks(hooks);
}

void StartDiskServices() { StartCheckDiskThread(); }

}  // namespace zb
