// Pieces of the array pages written from the storage model: the index of the supported RAID levels
// and the capacity text of a cache. Functions without state; any thread that may read the model.
#pragma once

#include <cstdint>
#include <string>

#include <tinyxml2.h>

namespace zb {

class RaidSystem;

// "raidindex" (created in `doc`, not inserted; the caller owns its place): one child per level in the
// fixed order raidjb, raid0, raid1, raid3, raid5, raid10, raid50, raid6; the levels `root` supports
// (at least one member) are numbered 0, 1, ... in that order, the others -1.
tinyxml2::XMLElement* BuildRaidIndex(tinyxml2::XMLDocument* doc, const RaidSystem* root);

// The size text of a cache of `pages` pages of `pageSize` bytes: bytes / 10^7 (low 32 bits, signed)
// x 0.01 GB, as "%d GB", or "%.2f TB" above 1000 GB.
std::string CacheCapacityText(uint32_t pageSize, uint32_t pages);

}  // namespace zb
