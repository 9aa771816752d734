// Scenarios: JSON descriptions of a simulated machine (driver instances, controllers, disks and
// initial arrays). The built-in default is one driver "nvliop" on SCSI port 0 with one controller
// and eight disks; NVLIO_SCENARIO names a file instead. The format is described in
// nvlio/scenarios/README.md.
#pragma once

#include <string>

#include "nvlio/sim_machine.h"

namespace nvlsim {

// Fills a controller's version-3 and extended information with what a scenario gives by default
// (for state saved before the machine kept them).
void DefaultControllerInfo(Controller& c);

// The built-in default scenario as JSON text.
const char* DefaultScenarioText();

// Builds the initial machine from scenario text. `now_wall_ms` is the wall clock at creation.
// False with a reason in *error when the text is not a valid scenario.
bool BuildMachine(const std::string& text, const std::string& origin, int64_t now_wall_ms, Machine& m,
                  std::string* error);

// Builds the machine of the scenario that applies now (NVLIO_SCENARIO or the default); on failure
// *error names the file and the reason.
bool BuildCurrentScenario(int64_t now_wall_ms, Machine& m, std::string* error);

}  // namespace nvlsim
