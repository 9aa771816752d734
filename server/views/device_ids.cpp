#include "server/views/device_ids.h"

#include <cstdio>

namespace zb {

namespace {

// Every identifier fits in 19 characters: a prefix of at most 5 and a 32-bit number.
void FormatUnsigned(std::string& out, const char* format, uint32_t value) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, format, static_cast<unsigned>(value));
  out.assign(buffer);
}

void FormatSigned(std::string& out, const char* format, int value) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, format, value);
  out.assign(buffer);
}

struct KeyPair {
  signed char a;
  signed char b;
};

// Five rows (4, 5, 6, 7 and 8 members) of five pairs (margins 5 to 25) for each RAID type.
constexpr KeyPair kRaid0[25] = {{4, 22}, {4, 21}, {4, 20}, {4, 19}, {4, 18}, {4, 26}, {4, 25}, {4, 24}, {4, 23},
                                {4, 22}, {4, 30}, {4, 29}, {4, 28}, {4, 27}, {4, 26}, {2, 19}, {2, 18}, {2, 17},
                                {2, 16}, {2, 15}, {2, 20}, {2, 19}, {2, 18}, {2, 17}, {2, 16}};
constexpr KeyPair kRaid5[25] = {{4, 16}, {4, 15}, {4, 14}, {4, 13}, {4, 12}, {4, 22}, {4, 21}, {4, 20}, {4, 19},
                                {4, 18}, {4, 26}, {4, 25}, {4, 24}, {4, 23}, {4, 22}, {2, 17}, {2, 16}, {2, 15},
                                {2, 14}, {2, 13}, {2, 22}, {2, 20}, {2, 18}, {2, 16}, {2, 14}};
constexpr KeyPair kRaid6[25] = {{8, 22}, {8, 21}, {8, 20}, {8, 18}, {8, 16}, {4, 16}, {4, 15}, {4, 14}, {4, 13},
                                {4, 12}, {4, 22}, {4, 21}, {4, 20}, {4, 19}, {4, 18}, {4, 29}, {4, 28}, {4, 26},
                                {4, 24}, {4, 22}, {2, 15}, {2, 14}, {2, 13}, {2, 12}, {2, 11}};

}  // namespace

void MakeDiskId(uint32_t id, std::string& out) { FormatUnsigned(out, "disk_%x", id); }
void MakeArrayId(uint32_t id, std::string& out) { FormatUnsigned(out, "arr_%x", id); }
void MakeControllerId(int index, std::string& out) { FormatSigned(out, "con_%d", index); }
void MakeBusId(int index, std::string& out) { FormatSigned(out, "bus_%d", index); }

int GetControllerFamily(uint8_t interfaceCode) { return (interfaceCode & 0x3F) != 0 ? 4 : 2; }

namespace {
const KeyPair* DvTable(int raidType) {
  switch (raidType) {
    case 1: return kRaid0;
    case 3: return kRaid5;
    case 4: return kRaid6;
    default: return nullptr;
  }
}
}  // namespace

bool DvMarginEntry(int raidType, int index, int* first, int* second) {
  const KeyPair* table = DvTable(raidType);
  if (table == nullptr || index < 0 || index > 24) return false;
  if (first != nullptr) *first = table[index].a;
  if (second != nullptr) *second = table[index].b;
  return true;
}

int LookupDvMargin(int dvKeyA, int dvKeyB, int memberCount, int raidType) {
  const KeyPair* table = DvTable(raidType);
  if (table == nullptr) return -1;
  if (memberCount > 8) memberCount = 8;
  if (memberCount < 4) return -1;
  for (int i = (memberCount - 4) * 5; i < 25; ++i) {
    if (table[i].a == dvKeyA && table[i].b == dvKeyB) return (i % 5 + 1) * 5;
  }
  return -1;
}

}  // namespace zb
