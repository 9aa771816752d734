// The system section's action ("SetSys"): audible alarm and the driver parameters of rebuilding,
// reporting and disk spin-down. Runs under the web GUI's dispatch lock.
#pragma once

#include <cstdint>

class HttpRequest;

// The driver's rebuild-priority step of a value: 88 and above 100, 68..87 75, 38..67 50, 13..37
// 25, below 13 0.
int RebuildPriorityStep(uint8_t value);

// Applies each present field of the request: "alarm" (not 0: the alarm is switched off; the I2C
// alarm request goes to every controller), "autorebuild", "reportCriticalRAIDtoOS", "rebcononerr",
// "RebuildPriority" (mapped to its step) and "MAID" (per controller of the model). Parameters the
// driver does not know are skipped. Numbers are read as atoi does; a value is kept within 0..255
// (never wrapped). Results of the writes are not reported.
void ApplySystemSettings(HttpRequest* request);
