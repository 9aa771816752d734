// Helpers of the simulated disks' SCSI responders: big-endian fields and the pass-through reply
// (status byte, data length, data). Pure functions over the caller's buffers; any thread.
#pragma once

#include <cstdint>

#include "nvlio/sim/devices/sim_device.h"

namespace nvlsim {

// Writes the low `bytes` bytes of `v` at p, most significant first.
void PutBe(uint8_t* p, uint64_t v, int bytes);

// Answers `call` with SCSI `status` and at most `length` bytes of `data`, cut to what the request
// asked for (nothing unless it reads). A reply buffer too small for that: call.status -1.
Answer ReplyScsi(ScsiCall& call, uint8_t status, const uint8_t* data, uint32_t length);

}  // namespace nvlsim
