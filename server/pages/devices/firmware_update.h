// "devman.cgi" func "UpgradeFirmware": loads the controller image that the browser uploaded.
//
// The front's upload storage has put the uploaded file at FirmwareImagePath() followed by the
// controller number (the hexadecimal number after the last '_' of "ControlId"); this handler checks
// that file (FirmwareImageProblem), hands it to the device library (the controller's firmware for
// controllers whose first information byte has a bit 0 to 5 set, else its BIOS option ROM) and
// removes it, whatever the outcome.
//
// Threads: a web connection thread under the web GUI's dispatch lock. The load itself (minutes on
// a real controller) runs as a device job, one at a time per controller, on the file moved aside
// first so that a new upload cannot replace it; the page waits at most kDeviceJobPageWaitMs for it.
// The returned document is new and owned by the caller.
#pragma once

#include <cstdint>
#include <string>

namespace zb {

class HttpRequest;
class PageDocument;
class WebGuiHandler;
struct SessionInfo;

// Which load an image is for.
enum class FirmwareTarget { Firmware, Bios };

// Null when the file at `path` is an image the device library may load for `target`; otherwise
// the reason, a fixed text: the file is missing (or not a regular file), empty, larger than
// NVL_IMAGE_MAX_FILE, shorter than the image header, carries no image header, an image of the
// other kind, a header of the wrong length, or a payload length that differs from the file.
// Reads the file; any thread.
const char* FirmwareImageProblem(const std::string& path, FirmwareTarget target);

// The target for a controller whose information could be read (`readable`) and whose first
// information byte is `interfaceCode`: Firmware when a bit 0 to 5 is set, else Bios (also when the
// information cannot be read).
FirmwareTarget FirmwareTargetFor(bool readable, uint8_t interfaceCode);

// What UpgradeFirmware answers when the load runs longer than the page waits.
inline constexpr char kFirmwareLoadStarted[] =
    "The firmware update has started; the event log will show its result.";
inline constexpr char kBiosLoadStarted[] = "The BIOS update has started; the event log will show its result.";

// The settings page with its support section shown, carrying one message of type error (1) — the
// success texts too: "Firmware has been updated. It will take effect after reboot." or "Failed to
// update firmware." (firmware), "BIOS has been updated. It will take effect after reboot." or
// "Failed to update BIOS." (BIOS). An image that fails the check is not handed to the library: the
// failure text, and the reason on the console. The caller (ManageDevices) has checked the device
// right. A load still running after the page's wait answers kFirmwareLoadStarted or kBiosLoadStarted
// (information); its result then goes to the event log when it ends (information on success, a
// warning on failure, with the texts above).
PageDocument* UpgradeFirmware(WebGuiHandler* handler, HttpRequest* request, SessionInfo* session);

}  // namespace zb
