/*
 * Routes each pause through one process-wide replaceable function, or a real sleep while that is
 * null.
 */
#include "server/views/back_plane_pause.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace zb {

namespace {
std::atomic<BackPlanePause> thePause{nullptr};
}

void SetBackPlanePause(BackPlanePause pause) { thePause.store(pause); }

void PauseForBackPlane(int milliseconds) {
  // Loaded once, so the pointer tested is the pointer called.
  if (BackPlanePause pause = thePause.load()) return pause(milliseconds);
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace zb
