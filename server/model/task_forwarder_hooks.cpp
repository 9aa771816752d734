#include "server/model/task_forwarder_hooks.h"

#include <mutex>

namespace {

std::mutex& HookLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

TaskForwarderHooks& Hooks() {
  static auto* hooks = new TaskForwarderHooks;
  return *hooks;
}

}  // namespace

void SetTaskForwarderHooks(const TaskForwarderHooks& hooks) {
  std::lock_guard<std::mutex> guard(HookLock());
  Hooks() = hooks;
}

TaskForwarderHooks GetTaskForwarderHooks() {
  std::lock_guard<std::mutex> guard(HookLock());
  return Hooks();
}
