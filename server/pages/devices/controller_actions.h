// The controller and enclosure settings that "devman.cgi" changes: rebuild priority, auto rebuild
// and the audible alarm of an enclosure.
//
// Threads: a web connection thread under the web GUI's dispatch lock. Each function performs the
// change and answers the message the page shows (type 1 error, 2 information; empty text: none).
// The enclosure alarm is a write over the controller's I2C bus, which the page waits for about a
// second at most.
#pragma once

#include <string>

namespace zb {

class HttpRequest;

struct DeviceMessage {
  int type = 2;
  std::string text;
};

// The step (0, 25, 50, 75, 100) of a rebuild priority value 0 to 100.
int RebuildPriorityStepOf(int value);

// "RebuildPriority" (0 to 100, decimal digits) for controller "conid" (decimal, 0 when absent),
// written as its step when the driver lets the parameter be changed. A value that is missing, not a
// number or outside 0..100 and a refused write: the error "Failed to change Rebuild Priority.";
// success: no message.
DeviceMessage SetRebuildPriority(HttpRequest* request);

// Auto rebuild on when "autorebuild" is present, else off, for controller "conid". Success: the
// information "Auto Rebuild has been changed."; else the error "Failed to change Auto Rebuild.".
DeviceMessage SetAutoRebuild(HttpRequest* request);

// What the alarm setting answers when its write outlasts the page's wait.
inline constexpr char kEnclosureAlarmStarted[] =
    "The alarm setting is being sent to the enclosure; the event log will show its result.";

// The alarm setting ("alarm" "1" on, anything else off) sent to the enclosure processor of
// enclosure "EnclosureId" (decimal) on controller "ControlId" (hexadecimal after the last '_').
// An enclosure without a processor gets nothing and no message; a refused or unreadable number
// the error "Failed to set Alarm.". The write runs as a device job on the controller's I2C bus lane
// (page_device_job.h): when it ends within the page's wait, "Alarm has been set successfully." or
// "Failed to set Alarm."; otherwise kEnclosureAlarmStarted, and that result goes to the event log.
DeviceMessage SetEnclosureAlarm(HttpRequest* request);

}  // namespace zb
