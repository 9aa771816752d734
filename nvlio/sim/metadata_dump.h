// The metadata dump of a simulated disk (nvl_dump_metadata).
//
// A disk answers its first and last sectors (512 bytes each): the first four front sectors are the
// disk's 2,048-byte configuration area, every other sector is a pattern that names its sector:
// bytes 0-7 the sector number (u64, little-endian), 8-11 the disk's device id (u32), then from
// byte 12 the byte (offset ^ sector) & 0xFF. The back sectors are the last ones of the disk, in
// ascending order, placed right after the front sectors in the request's data.
//
// Threads: called inside a library call while the store's lock is held (sim_store.h).
#pragma once

#include <cstdint>

#include "nvlio/nvlio.h"
#include "nvlio/sim_machine.h"

namespace nvlsim {

inline constexpr int kDumpMaxSectors = 5;  // front and back each

// Fills request->data for the disk request->device_id as the instance `inst` sees it: the front
// and back counts are each cut to kDumpMaxSectors and left in bytes 4 and 5. 1 on success; 0 (the
// request unchanged) for a disk the instance does not see, a failed or pulled disk, or any other id.
int DumpMetadata(const Machine& m, int inst, NvlMetadataDumpRequest* request);

// The pattern of sector `lba` of disk `id` into out (512 bytes).
void DumpPatternSector(uint32_t id, uint64_t lba, uint8_t* out);

}  // namespace nvlsim
