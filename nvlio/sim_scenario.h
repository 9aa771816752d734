// Scenarios: JSON descriptions of a simulated machine (driver instances, controllers, disks and
// initial arrays). The built-in default is one driver "nvliop" on SCSI port 0 with one controller
// and eight disks; NVLIO_SCENARIO names a file instead. The format is described in
// nvlio/scenarios/README.md.
#pragma once

#include <string>

#include "nvlio/sim_machine.h"

namespace nvlsim {

// The most disks one driver instance may have: the device lists of the interface
// (nvl_get_physical_devices) hand over at most this many ids, so a scenario with more is refused.
inline constexpr size_t kMaxDriverDisks = 256;

// Fills a controller's version-3 and extended information with what a scenario gives by default
// (for state saved before the machine kept them).
void DefaultControllerInfo(Controller& c);

// The built-in default scenario as JSON text.
const char* DefaultScenarioText();

// Builds the initial machine from scenario text. `now_wall_ms` is the wall clock at creation.
// False with a reason in *error when the text is not a valid scenario (also when a driver has more
// than kMaxDriverDisks disks).
bool BuildMachine(const std::string& text, const std::string& origin, int64_t now_wall_ms, Machine& m,
                  std::string* error);

// Builds the machine of the scenario that applies now (NVLIO_SCENARIO or the default); on failure
// *error names the file and the reason.
bool BuildCurrentScenario(int64_t now_wall_ms, Machine& m, std::string* error);

}  // namespace nvlsim
