// The disk-check table before its worker ever ran: a check queued first (the scheduler starts
// before the worker) finds free slots. Nothing else in this program touches the table first.
#include <gtest/gtest.h>

#include "server/model/diskcheck/check_disk.h"

namespace zb {

namespace {

TEST(CheckDiskFreshTable, EverySlotIsFreeBeforeTheWorkerStarts) {
  EXPECT_EQ(FindCheckDiskSlot(0), -1) << "no slot is taken by device 0";
  for (int i = 0; i < kCheckDiskSlots; ++i) EXPECT_EQ(AllocCheckDiskSlot(0x100 + i, 1, 0), i);
  EXPECT_EQ(AllocCheckDiskSlot(0x200, 1, 0), -1) << "the seventeenth finds the table full";
  for (int i = 0; i < kCheckDiskSlots; ++i) EXPECT_EQ(ReleaseCheckDiskSlot(0x100 + i), 0);
}

}  // namespace

}  // namespace zb
