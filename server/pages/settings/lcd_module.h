// The front-panel LCD module: programming its firmware, reading its version and writing its
// welcome screen over the controller's I2C bus (frames in lcd_frames.h, image file in lcd_image.h).
//
// Every procedure prints its progress lines on the console (under the console print lock) and
// talks to the module through the device library's I2C call; the first failing call ends it with
// -1 and leaves the module in whatever mode it reached. The procedures wait between steps (up to
// 2 s a step and 0.5 s a packet: an image of N bytes takes about N / 120 s plus 5 s) through the
// sleeper set below. They are meant to run as device jobs on the controller's I2C bus lane
// (lcd_actions.h), so that only one procedure talks to a module at a time and no page waits for
// one; they keep no state of their own between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zb {

// Programs the image in the file at `path` into the module of controller `controller`: 0 when
// every packet was written and echoed back, -1 on any failure (file not readable or empty, larger
// than kMaxLcdImageFileBytes, a payload of 0 bytes or over kMaxLcdPayloadBytes, an I2C failure, a
// module that does not enter its loader, an echo that differs), -2 when the file is no firmware
// image. The module is left in its loader; the new firmware runs after the enclosure restarts. The
// file is only read; the caller removes it.
int FlashLcdFirmware(const std::string& path, int controller);

// Reads the module's firmware version into *out as "v%d.%d.%d": 0, or -1 (nothing written). A
// module found in its loader is switched to its application first.
int GetLcdFirmwareVersion(std::string* out, int controller);

// Writes `length` bytes (at most 60 are sent; the screen is 32: line 1 then line 2) as the welcome
// screen: 0 or -1. The module is switched to its application for the write and to its loader after.
int UpdateWelcomeMessage(const uint8_t* bytes, size_t length, int controller);

// How the procedures wait `ms` milliseconds. Null restores the real wait, which the environment
// variable NVLZB_LCD_WAIT_MS (a whole number of milliseconds, read once) caps for end-to-end tests.
// Set it before procedures run, not while one does.
using LcdSleeper = void (*)(int ms);
void SetLcdSleeper(LcdSleeper sleeper);

// The I2C call the procedures make (the device library's nvl_i2c_transaction unless replaced; null
// restores it). Tests put a recorder in front of the library. Set it before procedures run.
using LcdI2cCall = int (*)(const uint8_t* request, uint32_t length, uint8_t* reply, uint32_t capacity,
                           uint32_t* count);
void SetLcdI2cCall(LcdI2cCall call);

}  // namespace zb
