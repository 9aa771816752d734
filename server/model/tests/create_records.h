// Creation records of the model's tests, filled as the create pages fill them: the given level,
// members, name, capacity in MB (0: the largest) and block byte, everything else zero. Header-only.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "nvlio/nvlio.h"

namespace zb {

namespace ops_test {

// The fields both versions of the create record share, written into a zeroed record.
template <class Record>
void FillCreateRecord(Record* p, uint8_t type, const std::vector<uint32_t>& members, const char* name,
                      uint64_t megabytes, uint8_t block) {
  p->type = type;
  p->member_count = static_cast<uint8_t>(members.size());
  p->block_code = block;
  std::memcpy(p->name, name, strnlen(name, sizeof p->name));
  p->capacity = megabytes;
  for (size_t i = 0; i < members.size() && i < 64; ++i) p->members[i] = members[i];
}

// Creation records filled as the create pages fill them.
inline NvlCreateArrayParamsV3 RecordV3(uint8_t type, const std::vector<uint32_t>& members, const char* name,
                                       uint64_t megabytes = 0, uint8_t block = 7) {
  NvlCreateArrayParamsV3 p;
  std::memset(&p, 0, sizeof p);
  p.size = sizeof p;
  FillCreateRecord(&p, type, members, name, megabytes, block);
  return p;
}

inline NvlCreateArrayParams RecordV2(uint8_t type, const std::vector<uint32_t>& members, const char* name,
                                     uint64_t megabytes = 0, uint8_t block = 7) {
  NvlCreateArrayParams p;
  std::memset(&p, 0, sizeof p);
  FillCreateRecord(&p, type, members, name, megabytes, block);
  return p;
}

}  // namespace ops_test

}  // namespace zb
