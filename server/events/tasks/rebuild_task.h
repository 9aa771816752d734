// The start of a scheduled rebuild: what a manual rebuild of the array would do, decided from the
// array's state word. An array that needs a rebuild gets the driver's start command; a critical
// array with no member to rebuild onto first takes in a hot spare of the controller (the first
// spare the driver accepts: same controller, large enough), then starts. Nothing else is touched:
// free disks that are no spares are never taken.
//
// Threads: the monitor thread (the scheduler's); calls the device library only.
#pragma once

#include <cstdint>

namespace zb {

enum class RebuildStartOutcome {
  kNothingToDo,  // the array needs no rebuild, or one runs already
  kStarted,
  kRefused,      // the rebuild cannot start; the reason says why
};

struct RebuildStart {
  RebuildStartOutcome outcome = RebuildStartOutcome::kNothingToDo;
  const char* reason = "";  // a static text for kRefused, "" otherwise
};

// Starts the rebuild of the array `arrayId` whose current state word is `state`.
RebuildStart StartScheduledRebuild(uint32_t arrayId, uint32_t state);

}  // namespace zb
