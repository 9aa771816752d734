// The "set" command: the controller parameters shown and changed (auto rebuild, rebuild priority,
// staggered spin-up, spin-down of idle disks, audible alarm, beeper and others), the settings of one
// disk (command queueing, write cache, read ahead, S.M.A.R.T., initialisation), and the name and
// cache policy of one array.
//
// Threads: the cli.cgi handler, under the web GUI's dispatch lock.
#pragma once

#include <cstdint>

#include "server/cli/core/cli_context.h"

namespace zb {

// "set", "set CODE=value ...", "set DISK {tcq|ncq|wc|ra|smart}=[y|n] ...", "set DISK init",
// "set ARRAY name=NAME", "set ARRAY cp=[wt|wb|none]". See the help text of "set". Every value is
// checked before anything is written (y/yes/n/no without regard to case; RP 0 to 100, ND and DS 0
// to 255, SD 0 to 240 minutes); an unknown code, a code without value or a bad value answers one
// "ERROR: " line and -1 and changes nothing.
int32_t CliSet(CliContext* context);

// Appends the table of controller parameters the driver reports, and the beeper line.
void CliShowParameters(CliOutput* output);

// 0 when the first n characters of a and b agree without regard to case (a shorter text agrees
// only up to and with its end).
int CompareNoCase(const char* a, const char* b, int n);

// The spin-down value a typed number is raised to (0 off, else 10, 20, 30, 60, 120, 180 or 240).
int SpindownStep(int minutes);

}  // namespace zb
