// The flash of the simulated controllers in a file of its own ("flash.bin" in the state folder).
//
// Flash is written in many small pieces (a recovery record is 64 writes of 1 KiB); keeping it out of
// the JSON state file lets each write save only the flash, not the whole machine. Format (host byte
// order): the 8 bytes "NVLFLSH1", the controller count (uint32), then per controller its write-enable
// (uint8), its count of written pages (uint32) and per page its number (uint32) and 4,096 bytes.
// Pure functions; any thread.
#pragma once

#include <string>

#include "nvlio/sim_machine.h"

namespace nvlsim {

// The flash of every controller of m (write-enable and written pages) in the file's form.
std::string FlashToBytes(const Machine& m);

// Replaces the flash of every controller of m with what data holds. False with a reason in *error,
// m unchanged, when data is not of the form above, names another number of controllers than m has,
// a page beyond a controller's flash size or a page number twice.
bool FlashFromBytes(const std::string& data, Machine& m, std::string* error);

// Erases the flash of every controller (no written page, write-enable off).
void EraseFlash(Machine& m);

}  // namespace nvlsim
