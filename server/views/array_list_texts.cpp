/*
 * Turns figures of the storage model into page content: the member limit of each RAID level
 * becomes a numbered index element, and a cache's page count becomes a size text.
 */
#include "server/views/array_list_texts.h"

#include <cstdio>

#include "server/core/runtime/text_element.h"
#include "server/model/raid_system.h"

namespace zb {

tinyxml2::XMLElement* BuildRaidIndex(tinyxml2::XMLDocument* doc, const RaidSystem* root) {
  const struct {
    const char* name;
    int maxMembers;
  } levels[] = {
      {"raidjb", root->MaxMembersJbod()},   {"raid0", root->MaxMembersRaid0()},   {"raid1", root->MaxMembersRaid1()},
      {"raid3", root->MaxMembersRaid3()},   {"raid5", root->MaxMembersRaid5()},   {"raid10", root->MaxMembersRaid10()},
      {"raid50", root->MaxMembersRaid50()}, {"raid6", root->MaxMembersRaid6()},
  };
  tinyxml2::XMLElement* index = doc->NewElement("raidindex");
  int counter = 0;
  for (const auto& level : levels) {
    // The counter moves only for a supported level, so the numbers have no gaps: with raidjb and
    // raid1 supported but not raid0, they read 0, -1, 1.
    index->InsertEndChild(TextElement(doc, level.name, level.maxMembers >= 1 ? counter++ : -1));
  }
  return index;
}

std::string CacheCapacityText(uint32_t pageSize, uint32_t pages) {
  // Widened before multiplying, as the product can exceed 32 bits: 4096 x 25,000,000 is
  // 102,400,000,000 bytes, which becomes 10240 hundredths and prints as "102 GB".
  const uint64_t bytes = static_cast<uint64_t>(pageSize) * pages;
  const double gigabytes = static_cast<int32_t>(static_cast<uint32_t>(bytes / 10000000u)) * 0.01;
  char text[64];
  if (gigabytes > 1000) {
    std::snprintf(text, sizeof text, "%.2f TB", gigabytes * 0.001);
  } else {
    std::snprintf(text, sizeof text, "%d GB", static_cast<int>(gigabytes));
  }
  return text;
}

}  // namespace zb
