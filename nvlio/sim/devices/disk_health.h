// The pace at which simulated disks verify, for the library's block-verify call.
//
// A disk's health profile (scenario key "health", see nvlio/scenarios/README.md) may carry
// "verify_pace": sectors per second of real time. nvl_verify_data_block_v2 then takes as long as its
// range needs at that pace (short verifies on average), so that a disk surface check on a running
// server can be watched half done. The wait runs in the calling thread after the machine's lock was given back: other calls,
// and other processes, go on meanwhile.
#pragma once

#include <cstdint>

#include "nvlio/sim_machine.h"

namespace nvlsim {

// Sectors per second at which disk `disk` verifies; 0 (at once) for a disk without a pace. The
// caller holds the store's lock (it reads the machine).
uint64_t DiskVerifyPace(const Machine& m, uint32_t disk);

// Lets `sectors` take their time at `pace` sectors per second (nothing for pace 0): the calling
// thread's verifies add up, and it sleeps whenever it is 10 ms or more ahead of their pace, so a
// verify of at least 10 ms returns after its time and a run of short ones keeps the pace on
// average. Call it without the store's lock. Any thread (each keeps its own account).
void WaitForVerify(uint64_t sectors, uint64_t pace);

}  // namespace nvlsim
