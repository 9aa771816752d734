#include "server/pages/arrays/dv_margin.h"

namespace {

struct MarginPair {
  int first;
  int second;
};

// Five rows (4 to 8 members) of five columns (margins 5, 10, 15, 20, 25) per RAID type.
constexpr MarginPair kRaid0[25] = {{4, 22}, {4, 21}, {4, 20}, {4, 19}, {4, 18}, {4, 26}, {4, 25}, {4, 24}, {4, 23},
                                   {4, 22}, {4, 30}, {4, 29}, {4, 28}, {4, 27}, {4, 26}, {2, 19}, {2, 18}, {2, 17},
                                   {2, 16}, {2, 15}, {2, 20}, {2, 19}, {2, 18}, {2, 17}, {2, 16}};
constexpr MarginPair kRaid5[25] = {{4, 16}, {4, 15}, {4, 14}, {4, 13}, {4, 12}, {4, 22}, {4, 21}, {4, 20}, {4, 19},
                                   {4, 18}, {4, 26}, {4, 25}, {4, 24}, {4, 23}, {4, 22}, {2, 17}, {2, 16}, {2, 15},
                                   {2, 14}, {2, 13}, {2, 22}, {2, 20}, {2, 18}, {2, 16}, {2, 14}};
constexpr MarginPair kRaid6[25] = {{8, 22}, {8, 21}, {8, 20}, {8, 18}, {8, 16}, {4, 16}, {4, 15}, {4, 14}, {4, 13},
                                   {4, 12}, {4, 22}, {4, 21}, {4, 20}, {4, 19}, {4, 18}, {4, 29}, {4, 28}, {4, 26},
                                   {4, 24}, {4, 22}, {2, 15}, {2, 14}, {2, 13}, {2, 12}, {2, 11}};

}  // namespace

bool GetDvMarginParams(int raidType, int memberCount, int margin, int* first, int* second) {
  if (memberCount > 8) memberCount = 8;
  const MarginPair* table = nullptr;
  switch (raidType) {
    case 1: table = kRaid0; break;
    case 3: table = kRaid5; break;
    case 4: table = kRaid6; break;
    default: return false;
  }
  const int entry = memberCount * 5 + margin / 5 - 21;
  if (entry < 0 || entry > 24) return false;
  if (first != nullptr) *first = table[entry].first;
  if (second != nullptr) *second = table[entry].second;
  return true;
}
