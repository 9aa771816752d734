// The system section's action ("SetSys"): audible alarm and the driver parameters of rebuilding,
// reporting and disk spin-down. Runs under the web GUI's dispatch lock.
#pragma once

#include <cstdint>
#include <string>

namespace zb {

class HttpRequest;

// The driver's rebuild-priority step of a value: 88 and above 100, 68..87 75, 38..67 50, 13..37
// 25, below 13 0.
int RebuildPriorityStep(uint8_t value);

// What the page answers to the system form: a message type (kMessageInfo or kMessageError) and its
// text.
struct SystemSettingsAnswer {
  int type = 0;
  std::string text;
};

// Applies each present field of the request: "alarm" (1: the alarm is switched off; the I2C alarm
// request goes to every controller), "autorebuild", "reportCriticalRAIDtoOS", "rebcononerr" (each
// 0 or 1), "RebuildPriority" (0 to 100, mapped to its step) and "MAID" (0 to 255 minutes, per
// controller of the model). Parameters the driver does not know are skipped. Every present field is
// checked first: a value that is not a whole number in its range refuses the whole form, nothing
// is written, and the answer names the field. Otherwise the answer says that the settings were
// saved, or names every setting whose write failed.
SystemSettingsAnswer ApplySystemSettings(HttpRequest* request);

}  // namespace zb
