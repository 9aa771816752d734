/*
 * Writes device identifiers into the caller's strings and translates between DV key pairs and
 * margins. The identifier makers share one formatter that differs only in prefix and base. Both
 * margin functions choose their table through the same switch on the RAID type, so the direction
 * from index to pair and the one from pair to margin read the same data.
 */
#include "server/views/device_ids.h"

#include <charconv>
#include <string_view>

namespace zb {

namespace {

// A prefix followed by a number written as "%x" (unsigned, base 16) or "%d" (signed, base 10)
// would write it; every identifier fits in 19 characters: a prefix of at most 5 and a 32-bit number.
template <typename Number>
void FormatId(std::string& out, std::string_view prefix, Number value, int base) {
  char buffer[24];
  const size_t at = prefix.copy(buffer, sizeof buffer);
  // to_chars writes no terminating NUL, so its end pointer gives the length. Its error code is not
  // needed: a 5-character prefix and the 11 characters of -2147483648 take 16 of the 24 bytes.
  const std::to_chars_result end = std::to_chars(buffer + at, buffer + sizeof buffer, value, base);
  out.assign(buffer, end.ptr);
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

void MakeDiskId(uint32_t id, std::string& out) { FormatId(out, "disk_", id, 16); }
void MakeArrayId(uint32_t id, std::string& out) { FormatId(out, "arr_", id, 16); }
void MakeControllerId(int index, std::string& out) { FormatId(out, "con_", index, 10); }
void MakeBusId(int index, std::string& out) { FormatId(out, "bus_", index, 10); }

// Bits 6 and 7 are masked off: 0xC0 gives 2, 0xC1 gives 4.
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
  // Either output may be null when the caller wants only the other value.
  if (first != nullptr) *first = table[index].a;
  if (second != nullptr) *second = table[index].b;
  return true;
}

int LookupDvMargin(int dvKeyA, int dvKeyB, int memberCount, int raidType) {
  const KeyPair* table = DvTable(raidType);
  if (table == nullptr) return -1;
  if (memberCount > 8) memberCount = 8;
  // Below 4 the start index would be negative; the clamp above keeps it at 20 or less.
  if (memberCount < 4) return -1;
  // The first match from the member count's row onward wins, and pairs repeat between rows. For
  // RAID 0 the pair (4, 22) stands at 0 and 9: 4 members find entry 0, margin 5, while 5 members
  // start at entry 5 and find entry 9, margin 25.
  for (int i = (memberCount - 4) * 5; i < 25; ++i) {
    if (table[i].a == dvKeyA && table[i].b == dvKeyB) return (i % 5 + 1) * 5;
  }
  return -1;
}

}  // namespace zb
