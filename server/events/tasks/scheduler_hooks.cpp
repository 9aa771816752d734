/*
 * Holds one process-wide set of hooks in a guarded value, replaced and copied out whole.
 */
#include "server/events/tasks/scheduler_hooks.h"

#include "platform/mutex.h"

namespace zb {

namespace {
zb::GuardedValue<SchedulerHooks> g_hooks;
}  // namespace

void SetSchedulerHooks(const SchedulerHooks& hooks) { g_hooks.Set(hooks); }

SchedulerHooks GetSchedulerHooks() { return g_hooks.Get(); }

}  // namespace zb
