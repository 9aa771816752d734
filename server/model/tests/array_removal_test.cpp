// Safe removal through the RAID system root against the simulated driver: the in-use question
// and its texts, removing a free disk and an array, refusals, a driver without an answer, a
// driver without hot removal; and one whole repair run: a RAID 5 loses a member, a spare takes
// over, the rebuild finishes and the array is normal again.
#include <gtest/gtest.h>

#include "server/model/tests/array_ops_fixture.h"

namespace zb {

namespace {

using model_test::ScenarioText;
using ops_test::OpsTest;
using ops_test::RecordV3;

// Simulator calls change the machine behind the model's back, so the tests call Refresh before
// they read states or look again for a device that should have stayed. A removal asks the driver
// whether the device is free and then has it taken out; on success the model drops it without a
// Refresh. A failure of either driver call gives the same 'Unknown error' text, and a refusal
// leaves the device in place. The last test instead follows one array through failure, rebuild and
// recovery on the manual clock.
const bool kEnvironment = model_test::RegisterFolderEnvironment();

class Removal : public OpsTest {};

TEST_F(Removal, RemoveAFreeDisk) {
  Load("");
  // The id is kept because positions are looked up afresh: this is the last of eight disks, and
  // once it is gone Disk(7) answers 0.
  const uint32_t disk = Disk(7);
  EXPECT_TRUE(Root().RemoveDevice(disk));
  EXPECT_EQ(Root().GetResultText(), "The 'Device_1_8' device can now be safely removed from the system. ");
  EXPECT_EQ(Root().FindDisk(disk), nullptr);
  EXPECT_EQ(Root().DiskCount(), 7);
  EXPECT_TRUE(PostedSinceLoad().empty());
}

TEST_F(Removal, RefusedDisks) {
  Load("");
  // Makes disk 0 an array member. It is then refused as in use without having been marked.
  NvlCreateArrayParamsV3 p = RecordV3(2, {Disk(0), Disk(1)}, "Mirror");
  ASSERT_NE(Root().CreateArrayV3(&p, false), 0u);
  ASSERT_EQ(nvlsim_set_in_use(Disk(7), 1), 0);
  struct Case {
    uint32_t disk;
    // Null where the disk's own state causes the refusal; otherwise the driver call that is made
    // to fail once for this row.
    const char* failCall;
    const char* text;
  } cases[] = {
      {Disk(7), nullptr, "Device 'Device_1_8' can't be removed from the system. It is possible in use."},
      {Disk(0), nullptr, "Device 'Device_1_1' can't be removed from the system. It is possible in use."},
      {Disk(6), "nvl_query_remove", "Unknown error occured while checking if device can be removed safely."},
      {Disk(6), "nvl_remove_devices", "Unknown error occured while checking if device can be removed safely."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.failCall != nullptr) FailNext(c.failCall);
    EXPECT_FALSE(Root().RemoveDevice(c.disk));
    EXPECT_EQ(Root().GetResultText(), c.text);
    // Shows that the driver still has the disk too. The second row for disk 6 depends on the first
    // one having left it in place.
    Root().Refresh();
    EXPECT_NE(Root().FindDisk(c.disk), nullptr);
  }
}

TEST_F(Removal, RemoveAnArrayNamesItsPorts) {
  Load("");
  NvlCreateArrayParamsV3 p = RecordV3(2, {Disk(0), Disk(1)}, "Mirror");
  const uint32_t id = Root().CreateArrayV3(&p, false);
  ASSERT_NE(id, 0u);
  ASSERT_EQ(nvlsim_set_in_use(id, 1), 0);
  EXPECT_FALSE(Root().RemoveArray(id));
  EXPECT_EQ(Root().GetResultText(), "Array 'Mirror' can't be removed from the system. It is possible in use.");
  ASSERT_EQ(nvlsim_set_in_use(id, 0), 0);

  // Read beforehand, because position 0 belongs to another disk once the members are gone.
  const uint32_t first = Disk(0);
  // Unlike DeleteArray, which frees the members for reuse, this takes the member disks out
  // together with the array.
  EXPECT_TRUE(Root().RemoveArray(id));
  EXPECT_EQ(Root().GetResultText(),
            "The 'Mirror' array is removed. Its member disks (Port 1; Port 2) can now be safely removed from the system.");
  EXPECT_EQ(Root().FindArray(id), nullptr);
  EXPECT_EQ(Root().FindDisk(first), nullptr) << "its disks went with it";
}

TEST_F(Removal, InUseQuestion) {
  Load("");
  const uint32_t ids[] = {Disk(2), Disk(3), Disk(4)};
  EXPECT_TRUE(Root().CheckDevicesNotInUse(3, ids));
  ASSERT_EQ(nvlsim_set_in_use(Disk(3), 1), 0);
  EXPECT_FALSE(Root().CheckDevicesNotInUse(3, ids));
  EXPECT_EQ(Root().GetResultText(), "Device 'Device_1_4' can't be removed from the system. It is possible in use.");
  // Disk 3 is still marked, but only the first id, disk 2, is asked about, so this refusal comes
  // from the failed driver call.
  FailNext("nvl_query_remove");
  EXPECT_FALSE(Root().CheckDevicesNotInUse(1, ids));
  EXPECT_EQ(Root().GetResultText(), "Unknown error occured while checking if device can be removed safely.");

  std::string text;
  // With three ids the valid indexes are 0 to 2, so index 3 names no device and the text falls
  // back to 'One device'. An unknown id at a valid index does the same.
  Root().SetRemovalRefusedText(ids, 3, 3, text);
  EXPECT_EQ(text, "One device can't be removed from the system. It is possible in use.");
  const uint32_t unknown = 0x7777u;
  Root().SetRemovalRefusedText(&unknown, 1, 0, text);
  EXPECT_EQ(text, "One device can't be removed from the system. It is possible in use.");
}

TEST_F(Removal, WithoutHotRemovalNothingIsRemovedAndNothingAsked) {
  Load(ScenarioText(4, {}, "{\"flags\": 3}"));
  ASSERT_FALSE(Root().HotRemoval());
  ASSERT_EQ(nvlsim_set_in_use(Disk(2), 1), 0);
  Root().SetResultText("%s", "before");
  // Even a free disk is refused, and the marker text shows that no reason is given.
  EXPECT_FALSE(Root().RemoveDevice(Disk(3)));
  EXPECT_EQ(Root().GetResultText(), "before");
  const uint32_t id = Disk(2);
  // The disk is marked in use, yet the check passes because the driver is not asked. This is what
  // lets an array be deleted on such a controller.
  EXPECT_TRUE(Root().CheckDevicesNotInUse(1, &id));
}

TEST_F(Removal, RaidFiveLosesAMemberASpareTakesOverAndTheRebuildEnds) {
  Load("");
  NvlCreateArrayParamsV3 p = RecordV3(3, {Disk(0), Disk(1), Disk(2)}, "Data");
  const uint32_t id = Root().CreateArrayV3(&p, false);
  ASSERT_NE(id, 0u) << Root().GetResultText();
  // No bit under this mask may be set in the normal state. It includes 0x8 for critical and 0x4
  // for rebuilding, which the steps below look for.
  EXPECT_EQ(State(id) & 0x70F, 0u);

  ASSERT_EQ(nvlsim_fail_disk(Disk(1)), 0);
  Root().Refresh();
  EXPECT_NE(State(id) & 0x8, 0u) << "critical";

  // Adding the spare is enough: the array takes it without a rebuild command, and bit 0x4 replaces
  // bit 0x8.
  ASSERT_EQ(Root().AddSpareDisk(Disk(3)), 0) << Root().GetResultText();
  Root().Refresh();
  EXPECT_NE(State(id) & 0x4, 0u) << "the spare took over and rebuilds";
  EXPECT_EQ(State(id) & 0x8, 0u);

  // The rebuild advances only with the manual clock: after 300,000 it is still running, after
  // 700,000 in all it has finished.
  ASSERT_EQ(nvlsim_advance_clock(300000), 0);
  Root().Refresh();
  EXPECT_NE(State(id) & 0x4, 0u) << "half way";
  ASSERT_EQ(nvlsim_advance_clock(400000), 0);
  Root().Refresh();
  RaidArray* array = Root().FindArray(id);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(State(id) & 0x70F, 0u) << "normal again";
  std::string status;
  uint32_t mask = 0;
  array->GetStatusText(status, mask, false);
  EXPECT_EQ(status, "Normal");
  // A normal state alone does not tell which disks make up the array, so the former spare is
  // looked for among the members by id.
  bool spareIsMember = false;
  for (int i = 0; i < array->GetMemberCount(); ++i) {
    spareIsMember = spareIsMember || (array->GetMember(i) != nullptr && array->GetMember(i)->id == Disk(3));
  }
  EXPECT_TRUE(spareIsMember);
}

}  // namespace

}  // namespace zb
