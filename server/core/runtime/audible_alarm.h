// The audible alarm of every controller's enclosure processors, switched over each controller's
// I2C bus (the 5-byte write: controller, bus 2, address 2, 1, then 0 to sound or 1 to silence).
//
// Each write runs as a device job on its controller's I2C bus lane (device_jobs.h), so that a bus
// that does not answer holds no page, command or start-up: the caller waits for the writes at most
// what is left of its thread's device wait (device_reads.h: about a second in all), and a write
// still waiting then ends on its lane. Results are not tested (a pure write, as the alarm has no
// reply to check).
//
// Threads: any thread.
#pragma once

#include <cstdint>

namespace zb {

// Sends `mute` (0 sounds, 1 silences) to every controller the device library reports (at most 256).
void SendAudibleAlarm(uint8_t mute);

}  // namespace zb
