// The tray program's requests to "tray.cgi" and the readers of their answers.
//
// Pure functions over text: no I/O, any thread. A reader that cannot parse the answer returns
// false and leaves its output unchanged; an entry that lacks a required text is skipped.
#pragma once
#include <string>
#include <vector>

namespace zb::desktop {

struct TrayEvent {
  std::string type;         // the server's type letter ("E" for an error), at most 39 characters
  std::string time;         // the server's time text, at most 63 characters
  std::string description;  // at most 511 characters
};

struct UnplugCandidate {
  std::string id;     // device or array id, at most 32 characters
  std::string label;  // menu label, at most 63 characters
  bool isArray = false;
};

// "func=GetEvent&queue=1&alarm=1", followed by "&token=<token>" when a tray token is given (the
// server takes the events out of its queue only for the token; without it they are only read).
std::string FormatGetEventBody(const std::string& token = "");
// "userid=&func=UnplugDisk&devid=<id>" (UnplugArray for an array), followed by "&token=<token>"
// when a tray token is given; id and token are form-encoded.
std::string FormatUnplugBody(bool isArray, const std::string& id, const std::string& token = "");

// The events of an event answer, in document order.
bool ParseEventsReply(const std::string& xml, std::vector<TrayEvent>* events);
// The disks and arrays that the device list offers to unplug, in document order.
bool ParseDeviceListReply(const std::string& xml, std::vector<UnplugCandidate>* candidates);
// The answer's message text (at most 511 characters); false without one.
bool ParseMessageReply(const std::string& xml, std::string* message);

}  // namespace zb::desktop
