/*
 * Builds the answer in a local buffer, front sectors first and back sectors straight after, and
 * copies it into the request at the end. Sectors outside the configuration area are computed by
 * DumpPatternSector from the disk id and sector number, so none of their content is stored.
 */
#include "nvlio/sim/metadata_dump.h"

#include <algorithm>
#include <cstring>

#include "nvlio/sim_engine.h"

namespace nvlsim {

namespace {

constexpr size_t kSector = 512;

}  // namespace

void DumpPatternSector(uint32_t id, uint64_t lba, uint8_t* out) {
  for (size_t i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(lba >> (8 * i));
  for (size_t i = 0; i < 4; ++i) out[8 + i] = static_cast<uint8_t>(id >> (8 * i));
  // In sector 5, byte 12 is 12 ^ 5 = 9.
  for (size_t i = 12; i < kSector; ++i) out[i] = static_cast<uint8_t>((i ^ lba) & 0xFF);
}

int DumpMetadata(const Machine& m, int inst, NvlMetadataDumpRequest* request) {
  if (request == nullptr) return 0;
  const Disk* d = m.FindDisk(request->device_id);
  if (d == nullptr || !DiskVisible(m, *d, inst) || d->failed) return 0;
  const int front = std::min<int>(request->sector_count, kDumpMaxSectors);
  const int back = std::min<int>(request->back_sector_count, kDumpMaxSectors);
  uint8_t data[sizeof request->data];
  std::memset(data, 0, sizeof data);
  const uint64_t capacity = d->capacity;
  uint8_t* at = data;
  for (int s = 0; s < front; ++s, at += kSector) {
    const size_t from = static_cast<size_t>(s) * kSector;
    // With a 2,048-byte area, sector 3 ends at 2048 and is copied; sector 4 would end at 2560 and
    // gets the pattern.
    if (from + kSector <= d->config.size()) {
      std::memcpy(at, d->config.data() + from, kSector);
    } else {
      DumpPatternSector(d->id, static_cast<uint64_t>(s), at);
    }
  }
  for (int s = 0; s < back; ++s, at += kSector) {
    // Capacity 1000 with 3 back sectors gives 997, 998 and 999; a disk smaller than the count
    // starts from sector 0.
    const uint64_t lba = capacity >= static_cast<uint64_t>(back) ? capacity - static_cast<uint64_t>(back) + s : s;
    DumpPatternSector(d->id, lba, at);
  }
  std::memcpy(request->data, data, sizeof data);
  request->sector_count = static_cast<uint8_t>(front);
  request->back_sector_count = static_cast<uint8_t>(back);
  return 1;
}

}  // namespace nvlsim
