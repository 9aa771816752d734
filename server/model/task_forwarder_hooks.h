// The seam through which the RAID system root reaches the scheduled-task store, which lives in the
// task library above the model. The task library registers its functions once at start-up
// (RegisterTaskForwarders), before other threads use the root; until then both forwarders answer
// -1. Reading and setting are thread-safe.
#pragma once

namespace zb {

struct TaskRecord;

struct TaskForwarderHooks {
  int (*readTask)(int reserved, TaskRecord* out, int n) = nullptr;
  int (*updateTask)(int reserved, TaskRecord* record, int op) = nullptr;
};

void SetTaskForwarderHooks(const TaskForwarderHooks& hooks);
TaskForwarderHooks GetTaskForwarderHooks();

}  // namespace zb
