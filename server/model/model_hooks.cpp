/*
 * Holds two process-wide function pointers in atomics, set and read without a lock. An unset
 * progress reader comes back as null, which callers must test before calling; an unset stopper is
 * replaced by the root's own stop.
 */
#include "server/model/model_hooks.h"

#include <atomic>

#include "server/model/raid_system.h"

namespace zb {

namespace {
std::atomic<CheckProgressReader> checkReader{nullptr};
std::atomic<ArrayTaskStopper> taskStopper{nullptr};

// The root's own stop, used until another stopper is installed.
bool StopWithRoot(RaidSystem* root, uint32_t arrayId, bool refresh) {
  return root != nullptr && root->StopArrayTask(arrayId, refresh);
}
}  // namespace

void SetCheckProgressReader(CheckProgressReader reader) { checkReader.store(reader); }
CheckProgressReader GetCheckProgressReader() { return checkReader.load(); }
void SetArrayTaskStopper(ArrayTaskStopper stopper) { taskStopper.store(stopper); }
ArrayTaskStopper GetArrayTaskStopper() {
  // Loaded once, so the pointer tested is also the one returned if another thread sets the hook
  // meanwhile.
  const ArrayTaskStopper stopper = taskStopper.load();
  return stopper != nullptr ? stopper : StopWithRoot;
}

}  // namespace zb
