#include "server/core/life/monitor_sampling.h"

#include "server/core/runtime/section_lock.h"
#include "server/core/runtime/server_state.h"
#include "server/core/web/web_dispatch_lock.h"
#include "server/model/raid_system.h"

namespace zb {

namespace {

// Nothing is sampled while a driver switch waits for its first good request, or after the
// shutdown began.
bool SamplingHeld() {
  return ServerState.suppressRefresh.load() != 0 || ServerFlags::Test(ServerFlags::ShuttingDown);
}

}  // namespace

bool SampleModelProgress() {
  if (SamplingHeld()) return false;
  // Order: dispatch lock first, then the root (whose wait for a running refresh happens inside).
  SectionLockGuard dispatch(WebDispatchLock());
  if (SamplingHeld()) return false;
  // Each sampler holds the root's sampling gate for its own walk; the two walks are not nested in
  // one outer scope, because a scope taken while this thread already holds one waits for a refresh
  // that in turn waits for the outer scope.
  RaidSystem* root = RaidSystem::GetInstance();  // held by this thread until it asks again
  root->SampleArrayProgress();
  root->SampleDiskProgress();
  return true;
}

}  // namespace zb
