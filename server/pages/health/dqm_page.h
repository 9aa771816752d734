// "dqm.cgi": the disk health page ("DQM Management"). For every disk of the controller: its
// S.M.A.R.T. attributes (SATA) or SCSI log data (SAS), its temperature in degrees Fahrenheit against
// the server's threshold, its bad-sector state and critical marks; the threshold; switching
// S.M.A.R.T. on and off for a SATA disk and writing the informational-exception reporting of a SAS
// disk. Building the page logs nothing: the monitor's disk health pass logs a disk that turns
// critical, once.
//
// Runs on a web connection thread under the dispatch lock; the disk requests go to the device
// library meanwhile. Returns a new PageDocument named handler->tempDir + "dqm.xml" (caller owns it).
#pragma once

namespace zb {

class HttpRequest;
class PageDocument;
class WebGuiHandler;
struct SessionInfo;


// The func text of the form that writes a SAS disk's informational-exception reporting.
inline constexpr const char* kFuncIeReporting = "SetIeReporting";

// The handler of "dqm.cgi". "SetThreshold" ("temhold", 0 to 255 degrees Fahrenheit) and the disk
// actions ("devid" with func "EnableSmart" or kFuncIeReporting) need the device right; a threshold
// that is missing, not a number or above 255 is "Parameter error." and changes nothing.
PageDocument* ManageDqm(WebGuiHandler* handler, HttpRequest* request, SessionInfo* session);

// Degrees Fahrenheit of a Celsius reading, truncated (37 C -> 98 F).
int FahrenheitOf(int celsius);

// Registers "dqm.cgi" with the cgi front. Called once at start-up.
void RegisterDqmPages();

}  // namespace zb
