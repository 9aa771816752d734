// The settings page's front-panel LCD module: the firmware version in the enclosure section and the
// actions "UpdateFW" (program an uploaded image) and "UpdateMes" (write the welcome screen).
//
// Both actions answer with the settings page's enclosure section and one message of type error,
// also on success (the page shows hardware results that way). The uploaded image is the file
// "nvllcdfw.bin<controller>" in the server's working folder, which the upload handling of the cgi
// front stores for a multipart post with funname "updatelcdfw"; the action always takes the file of
// the request's own controller and removes it after the attempt. The caller checks the rights.
// All run on a web connection thread, under the dispatch lock or not. Every talk with the module runs
// as a device job on its controller's I2C bus lane (one at a time per bus, in order); a page waits
// at most kDeviceJobPageWaitMs for it. An action whose job has not ended by then answers that it
// has started; its result goes to the event log when it ends (information on success, a warning on
// failure, with the texts the page would have shown). The uploaded image is moved aside before
// the job starts, so a new upload cannot replace it mid-update; the job removes it.
#pragma once

#include <cstdint>
#include <string>

#include "server/pages/settings/settings_page.h"

namespace tinyxml2 {
class XMLElement;
}

namespace zb {

// What an action answers when its job runs longer than the page waits.
inline constexpr char kLcdFirmwareStarted[] =
    "The LCD firmware update has started; the event log will show its result.";
inline constexpr char kLcdWelcomeStarted[] =
    "The screen message is being written; the event log will show its result.";

// Appends `lcdFW` with a child `version` ("v%d.%d.%d", attribute conid = `controller`) to
// `setting` when the module of that controller answers within what is left of the page's wait (a
// device read, core/runtime/device_reads.h); when it does not, the version read last, and the read
// stays pending for a later visit (which does not wait for it); nothing when none was read or the
// last read failed.
void AppendLcdVersion(PageDocument* doc, tinyxml2::XMLElement* setting, int controller);

// The 32-byte screen text of the form fields "welmess" (line 1) and "welmess2" (line 2; null or
// empty: a blank line): each line cut to 16 characters and padded with blanks. Prints each line and
// its character codes on the console. False (screen untouched past the refused line) when a kept
// character lies outside 0x20 to 0x7E.
bool BuildWelcomeScreen(const std::string* line1, const std::string* line2, uint8_t screen[32]);

// "UpdateFW": see the header comment. Messages: "Firmware has been updated. It will take effect
// after reboot." or "Failed to update LCD Firmware.", or kLcdFirmwareStarted.
PageDocument* UpdateLcdFirmware(WebGuiHandler* handler, HttpRequest* request, const SettingsRights& rights);

// "UpdateMes": "Screen message has been updated successfully.", "Failed to update screen message",
// kLcdWelcomeStarted, or "Invalid Screen message string" (nothing sent).
PageDocument* UpdateLcdMessage(WebGuiHandler* handler, HttpRequest* request, const SettingsRights& rights);

}  // namespace zb
