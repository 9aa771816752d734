// Consistency of a simulated machine read from its state files: every cross reference resolves and
// nothing refers to itself, so that no later lookup runs off a table or loops.
#pragma once

#include <string>

#include "nvlio/sim_machine.h"

namespace nvlsim {

// True when m is consistent; false with the first problem found in *why (its words name the
// object: "array 0x10001 lists itself as a member"). Also asks every registered device's Check.
// Pure; any thread.
bool CheckMachine(const Machine& m, std::string* why);

}  // namespace nvlsim
