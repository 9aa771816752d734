// Small thread services.
#pragma once

namespace zb::platform {

// Gives the calling thread the lowest scheduling priority (nice 19 on its own thread id).
// Returns true on success.
bool SetThreadLowestPriority();

// Sleeps the calling thread for the given milliseconds.
void SleepMs(int ms);

}  // namespace zb::platform
