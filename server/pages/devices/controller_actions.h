// The controller and enclosure settings that "devman.cgi" changes: rebuild priority, auto rebuild
// and the audible alarm of an enclosure.
//
// Threads: a web connection thread under the web GUI's dispatch lock. Each function performs the
// change and answers the message the page shows (type 1 error, 2 information; empty text: none).
#pragma once

#include <string>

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

// The alarm setting ("alarm" "1" on, anything else off) sent to the enclosure processor of
// enclosure "EnclosureId" (decimal) on controller "ControlId" (hexadecimal after the last '_').
// An enclosure without a processor gets nothing and no message; a refused or unreadable number
// the error "Failed to set Alarm.".
DeviceMessage SetEnclosureAlarm(HttpRequest* request);
