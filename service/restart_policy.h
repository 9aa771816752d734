// When a server that ended without being asked is started again, and when the service gives up.
//
// Each end of a driver's server is counted: the pause before the next start begins at the first
// pause and doubles with every end up to the longest pause; a server that ran at least the steady
// time before it ended starts the series again at the first pause. When `budget` ends of one
// driver's server fall within `window`, the service cannot keep it running and gives up.
//
// Pure bookkeeping: no clock of its own (the caller passes the time), no threads. One thread at a
// time per object.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <string>

namespace zb::service {

struct RestartSettings {
  std::chrono::milliseconds firstPause{1000};
  std::chrono::milliseconds longestPause{60000};
  std::chrono::milliseconds steadyRun{60000};  // a run this long resets the pause
  int budget = 5;                               // ends within `window` that make the service give up
  std::chrono::milliseconds window{300000};
};

class RestartPolicy {
 public:
  using Clock = std::chrono::steady_clock;

  struct Decision {
    bool giveUp = false;
    std::chrono::milliseconds pause{0};  // before the next start (when not giving up)
    int endsInWindow = 0;                // this end included
  };

  explicit RestartPolicy(RestartSettings settings = {}) : settings_(settings) {}

  // Records an end of `driver`'s server at `now` after it ran for `ran`; what to do next.
  Decision OnEnd(const std::string& driver, std::chrono::milliseconds ran, Clock::time_point now);

  const RestartSettings& Settings() const { return settings_; }

 private:
  struct History {
    std::chrono::milliseconds nextPause{0};
    std::deque<Clock::time_point> ends;
  };
  RestartSettings settings_;
  std::map<std::string, History> drivers_;
};

}  // namespace zb::service
