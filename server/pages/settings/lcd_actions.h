// The settings page's front-panel LCD module: the firmware version in the enclosure section and the
// actions "UpdateFW" (program an uploaded image) and "UpdateMes" (write the welcome screen).
//
// Both actions answer with the settings page's enclosure section and one message of type error,
// also on success (the page shows hardware results that way). The uploaded image is the file
// "nvllcdfw.bin<controller>" in the server's working folder, which the upload handling of the cgi
// front stores for a multipart post with funname "updatelcdfw"; the action always takes the file of
// the request's own controller and removes it after the attempt. The caller checks the rights.
// All run on a web connection thread under the dispatch lock; the firmware action holds it for the
// whole update (minutes for a large image).
#pragma once

#include <cstdint>
#include <string>

#include "server/pages/settings/settings_page.h"

namespace tinyxml2 {
class XMLElement;
}

// Appends `lcdFW` with a child `version` ("v%d.%d.%d", attribute conid = `controller`) to
// `setting` when the module of that controller answers; nothing otherwise.
void AppendLcdVersion(PageDocument* doc, tinyxml2::XMLElement* setting, int controller);

// The 32-byte screen text of the form fields "welmess" (line 1) and "welmess2" (line 2; null or
// empty: a blank line): each line cut to 16 characters and padded with blanks. Prints each line and
// its character codes on the console. False (screen untouched past the refused line) when a kept
// character lies outside 0x20 to 0x7E.
bool BuildWelcomeScreen(const std::string* line1, const std::string* line2, uint8_t screen[32]);

// "UpdateFW": see the header comment. Messages: "Firmware has been updated. It will take effect
// after reboot." or "Failed to update LCD Firmware.".
PageDocument* UpdateLcdFirmware(WebGuiHandler* handler, HttpRequest* request, const SettingsRights& rights);

// "UpdateMes": "Screen message has been updated successfully.", "Failed to update screen message",
// or "Invalid Screen message string" (nothing sent).
PageDocument* UpdateLcdMessage(WebGuiHandler* handler, HttpRequest* request, const SettingsRights& rights);
