// The restart pause and the failure budget.
#include "service/restart_policy.h"

#include <algorithm>

namespace zb::service {

RestartPolicy::Decision RestartPolicy::OnEnd(const std::string& driver, std::chrono::milliseconds ran,
                                             Clock::time_point now) {
  History& h = drivers_[driver];
  // A new driver starts with a zero pause and so gets firstPause. A steady run resets the pause
  // only; earlier ends still count towards the budget.
  if (h.nextPause.count() <= 0 || ran >= settings_.steadyRun) h.nextPause = settings_.firstPause;
  h.ends.push_back(now);
  while (!h.ends.empty() && now - h.ends.front() >= settings_.window) h.ends.pop_front();

  Decision d;
  d.endsInWindow = static_cast<int>(h.ends.size());
  d.giveUp = d.endsInWindow >= settings_.budget;
  d.pause = std::min(h.nextPause, settings_.longestPause);
  // With the defaults, quick ends give pauses of 1, 2, 4 and 8 s; the fifth within the window
  // gives up.
  h.nextPause = std::min(h.nextPause * 2, settings_.longestPause);
  return d;
}

}  // namespace zb::service
