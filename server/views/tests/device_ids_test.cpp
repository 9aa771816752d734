// Device identifiers, the controller family and the DV-mode margin table.
#include <gtest/gtest.h>

#include "server/views/device_ids.h"

namespace zb {

TEST(DeviceIds, FormatsEachKind) {
  std::string text = "previous content is replaced";
  MakeDiskId(0x1F, text);
  EXPECT_EQ(text, "disk_1f");
  MakeDiskId(0xFFFFFFFFu, text);
  EXPECT_EQ(text, "disk_ffffffff");
  MakeArrayId(0x10000, text);
  EXPECT_EQ(text, "arr_10000");
  MakeControllerId(0, text);
  EXPECT_EQ(text, "con_0");
  MakeControllerId(-1, text);
  EXPECT_EQ(text, "con_-1");
  MakeBusId(12, text);
  EXPECT_EQ(text, "bus_12");
  // The extremes of each number.
  MakeDiskId(0, text);
  EXPECT_EQ(text, "disk_0");
  MakeArrayId(0xABCDEF01u, text);
  EXPECT_EQ(text, "arr_abcdef01");
  MakeControllerId(-2147483647 - 1, text);
  EXPECT_EQ(text, "con_-2147483648");
  MakeBusId(2147483647, text);
  EXPECT_EQ(text, "bus_2147483647");
}

TEST(DeviceIds, ControllerFamily) {
  struct Case {
    uint8_t code;
    int family;
  } cases[] = {{0x80, 2}, {0x01, 4}, {0x00, 2}, {0x20, 4}, {0x40, 2}, {0xC0, 2}, {0x3F, 4}, {0x81, 4}};
  for (const Case& c : cases) EXPECT_EQ(GetControllerFamily(c.code), c.family) << int(c.code);
}

TEST(DeviceIds, DvMarginLookup) {
  struct Case {
    int a, b, members, type, margin;
  } cases[] = {
      {4, 22, 4, 1, 5},     // first entry of the RAID 0 table
      {4, 22, 5, 1, 25},    // the same pair, found in the row for 5 members, column 5
      {4, 18, 4, 1, 25},    // last column of the first row
      {4, 22, 12, 1, -1},   // 12 members count as 8: the search starts at the last row
      {2, 16, 12, 1, 25},   // ... where (2, 16) is column 5
      {4, 22, 3, 1, -1},    // fewer than 4 members
      {4, 22, 4, 2, -1},    // no table for RAID 1
      {4, 22, 4, 0, -1},
      {4, 16, 4, 3, 5},     // RAID 5
      {2, 14, 8, 3, 25},
      {8, 16, 4, 4, 25},    // RAID 6
      {2, 11, 7, 4, 25},    // found past the row of the member count
      {9, 9, 4, 4, -1},     // not in the table
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LookupDvMargin(c.a, c.b, c.members, c.type), c.margin)
        << "(" << c.a << ", " << c.b << ") members " << c.members << " type " << c.type;
  }
}

}  // namespace zb
