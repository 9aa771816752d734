// The scheduled-task forwarders of the RAID system root: the task page and the command interpreter
// read and change the stored tasks through them.
#include "server/model/raid_system.h"
#include "server/model/task_forwarder_hooks.h"

namespace zb {

int RaidSystem::GetTask(TaskRecord* out, int n) {
  const TaskForwarderHooks hooks = GetTaskForwarderHooks();
  return hooks.readTask ? hooks.readTask(0, out, n) : -1;
}

int RaidSystem::ChangeTask(TaskRecord* task, int op) {
  const TaskForwarderHooks hooks = GetTaskForwarderHooks();
  const int result = hooks.updateTask ? hooks.updateTask(0, task, op) : -1;
  if (result != 0) {
    if (op == 1) resultMessage = "Failed to new a task schedule.";
    if (op == 2) resultMessage = "Failed to delete the task schedule.";
    if (op == 3) resultMessage = "Failed to modify the task schedule.";
  }
  return result;
}

}  // namespace zb
