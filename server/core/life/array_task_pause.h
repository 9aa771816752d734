// The shutdown's care for running array tasks.
#pragma once

namespace zb {

// Unless the driver's capabilities say that it stops background tasks itself (flag 0x02 of byte 11),
// sends one state command to every array (of the first 32 logical devices) that runs a task:
// foreground initialisation -> 8 (pause), rebuild or background initialisation -> 2 (pause),
// verification -> 5 (abort), expansion or migration -> 14 (pause). Returns the number of commands
// sent. Called by ShutdownServer after the background threads ended; any thread.
int PauseArrayTasks();

}  // namespace zb
