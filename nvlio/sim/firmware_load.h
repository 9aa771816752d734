// Firmware and BIOS images loaded into the simulated controllers (nvl_load_flash, nvl_load_bios).
//
// An image file (format in nvlio/nvlio_image.h) is read and checked whole; a good one is recorded in
// the machine as "loaded, active after restart" for its controller (device state
// "firmware/<machine controller index>", shown by nvlsim show). Nothing else of the controller
// changes: the running firmware stays what it was.
//
// Threads: called inside a library call while the store's lock is held (sim_store.h).
#pragma once

#include <cstdint>
#include <string>

#include "nvlio/nvlio_image.h"
#include "nvlio/sim_machine.h"

namespace nvlsim {

// Reads the image file at `path` for a load of `kind` (NVL_IMAGE_KIND_FIRMWARE or _BIOS): true with
// its header in *header; false with the reason in *why for a missing, unreadable, empty, oversized
// or short file, a wrong magic, kind or header length, a payload length that does not match the
// file, a bad checksum or a version text without its NUL.
bool ReadImageFile(const char* path, uint32_t kind, NvlImageHeader* header, std::string* why);

// Loads the image at `path` into machine controller `c`: 0 when it was recorded, -1 (machine
// unchanged) when the controller does not exist or the image is refused.
int LoadImage(Machine& m, int c, uint32_t kind, const char* path, uint64_t now);

// The device-state key of controller c's loaded images.
std::string ImageStateKey(int c);

}  // namespace nvlsim
