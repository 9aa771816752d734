// Firmware update of the VZ2960 enclosure processor over the controller's I2C bus ("devman.cgi"
// func "UpgradevzFirmware"): the uploaded image is checked, written in chunks of 1,024 bytes and
// every chunk is read back and compared. Progress lines go to the console; only the result reaches
// the page.
//
// Threads: UpdateVzFirmware runs on a web connection thread under the web GUI's dispatch lock; the
// update itself runs as a device job on the controller's I2C bus lane (page_device_job.h), on the
// image moved aside first, and the page waits at most kDeviceJobPageWaitMs for it. SetVzI2cCall is
// for tests and is called before any update runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/pages/devices/controller_actions.h"

namespace zb {

class HttpRequest;

// Largest image the processor takes (512 KiB).
inline constexpr uint32_t kVzImageLimit = 524288;
// Bytes per write and read-back frame.
inline constexpr uint32_t kVzChunkSize = 1024;

// The kind of an image from its little-endian words w0..w3 at offsets 0, 4, 8 and 12: 0 when
// w1 = 0xB0EABCA7, w2 = 0xB0BCEAA7 and w3 = 0xB0BCA7EA; 1 when w1 = 0x0100FFFF and w0 = 0x081004F9;
// -1 (no VZ2960 image) otherwise, also for fewer than 16 bytes.
int VzImageKind(const uint8_t* image, size_t length);

// Writes image[offset, offset + n) (n 1 to 1,024, offset below 2^24) to the processor of
// `enclosure` on controller `controller` in one write frame. 0 on success, -1 when the call fails
// or the arguments are out of range (nothing sent then).
int WriteVz2960Chunk(int controller, int enclosure, const uint8_t* image, uint32_t offset, uint32_t n, int kind);

// Reads back n bytes at `offset` of the processor's image: 0 when the call succeeds, answers all
// n bytes and they equal image[offset, offset + n); -1 otherwise.
int VerifyVz2960Chunk(int controller, int enclosure, const uint8_t* image, uint32_t offset, uint32_t n, int kind);

// The image file of a controller: FirmwareImagePath() followed by the controller number.
std::string VzImageFilePath(int controller);

// Flashes the image file of `controller` (its low byte names the file) to the processor of
// `enclosure`: the size is checked before anything is read (at most 524,288 bytes), the kind is
// determined, every chunk is written, then every chunk verified. 0 on success; -1 at the first
// failure, with its console line ("Cannot open the BIOS file.", "BIOS file is too large (out of
// memory)", "Error reading file", "invalid fw image", "update failed offset %x", "verify failed
// offset %x"). Chunks written before a failure stay written. The file is left in place.
int FlashVz2960Image(int controller, int enclosure);

// The same for the image file at `path`.
int FlashVz2960ImageFile(const std::string& path, int controller, int enclosure);

// What UpdateVzFirmware answers (information) when the update runs longer than the page waits; its
// result then goes to the event log (information on success, a warning on failure).
inline constexpr char kVzFirmwareStarted[] =
    "The enclosure firmware update has started; the event log will show its result.";

// The "UpgradevzFirmware" action: "ControlId" (number after its last '_', hexadecimal, 0 when
// absent) and "EnclosureId" (decimal, 0 when absent). Answers the page's message: "No VZ2960
// found" when the enclosure information cannot be read, the update's result for an enclosure whose
// information type byte is 1 ("Firmware has been updated. It will take effect after power off
// enclosure and restart." or "Failed to update firmware."), none for any other enclosure, and
// "Parameter error." for an enclosure number that is not 0..255 or a controller number outside
// 0..255 (nothing sent). The update's success has type 2 (information), every other message type 1
// (error), or kVzFirmwareStarted. The controller's image file is removed in every case (by the
// update's job once it has been read).
DeviceMessage UpdateVzFirmware(HttpRequest* request);

// The I2C call the update uses (default nvl_i2c_transaction); null restores the default. Tests
// put a recorder in front of the simulated bus.
using VzI2cCall = int (*)(const uint8_t* request, uint32_t length, uint8_t* reply, uint32_t capacity,
                          uint32_t* received);
void SetVzI2cCall(VzI2cCall call);

}  // namespace zb
