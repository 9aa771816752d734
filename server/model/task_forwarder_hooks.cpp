#include "server/model/task_forwarder_hooks.h"

#include "platform/mutex.h"

namespace zb {

namespace {

// Never destroyed: late threads may still ask.
zb::GuardedValue<TaskForwarderHooks>& Hooks() {
  static auto* hooks = new zb::GuardedValue<TaskForwarderHooks>;
  return *hooks;
}

}  // namespace

void SetTaskForwarderHooks(const TaskForwarderHooks& hooks) { Hooks().Set(hooks); }

TaskForwarderHooks GetTaskForwarderHooks() { return Hooks().Get(); }

}  // namespace zb
