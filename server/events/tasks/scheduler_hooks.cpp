#include "server/events/tasks/scheduler_hooks.h"

#include <mutex>

namespace {
std::mutex g_lock;
SchedulerHooks g_hooks;
}  // namespace

void SetSchedulerHooks(const SchedulerHooks& hooks) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_hooks = hooks;
}

SchedulerHooks GetSchedulerHooks() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_hooks;
}
