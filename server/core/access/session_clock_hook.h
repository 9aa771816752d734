// The clock of the web GUI's sessions.
#pragma once

#include "server/core/access/session_manager.h"

namespace zb {

// The system clock (null), unless the environment variable NVLZB_SESSION_CLOCK_FILE names a file:
// then every reading is the system clock plus the whole number of seconds written in that file
// (0 while the file is missing or holds no number), or, when the number follows a '=', that number
// itself (a clock that stands still). A test hook: end-to-end tests move the sessions' time forward
// without waiting. Read by the web GUI handler when it creates its session manager.
SessionClock ServerSessionClock();

}  // namespace zb
