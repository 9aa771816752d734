// "devman.cgi": the actions on single disks and on the controller that the array and settings
// pages offer (rescan, disk switches, locate light, safe removal, initialisation, disk checks,
// rebuild priority, auto rebuild, enclosure alarm), and the registration of the device pages.
//
// Threads: ManageDevices runs on a web connection thread under the web GUI's dispatch lock;
// registering happens once at start-up. Returned documents are new and owned by the caller.
#pragma once

namespace zb {

class HttpRequest;
class PageDocument;
class WebGuiHandler;
struct SessionInfo;

// A known func (id above 0) needs a rights word with a bit of DeviceRights, else the refreshed array
// page with "Insufficient privilege!" and nothing done. Disk actions take "devid" (hexadecimal after
// the last '_'); an id of 0 or 0xFFFFFFFF, or one that does not fit 32 bits, does nothing. A failed
// action shows the model's text as an error; the answer is the refreshed array page unless a
// sub-page (initialisation) takes over. "UpgradeFirmware" loads the uploaded controller image and
// answers the settings page (firmware_update.h).
PageDocument* ManageDevices(WebGuiHandler* handler, HttpRequest* request, SessionInfo* session);

// Registers "devman.cgi", "graphic.cgi" and "staggeredspinup.cgi" with the cgi front, and lets the
// disk elements of the pages show each disk's surface check from the check table.
void RegisterDevicePages();

}  // namespace zb
