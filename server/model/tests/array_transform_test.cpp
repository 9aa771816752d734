// Expansion and migration (the destination of a transformation) and adding a disk to a critical
// array, against the simulated driver: texts, events, the member order of a JBOD, the refusals
// that never reach the driver, the driver failing, and one whole expansion run to its end.
#include <gtest/gtest.h>

#include "server/model/array_recovery.h"
#include "server/model/tests/array_ops_fixture.h"
#include "server/model/tests/raid_system_test_access.h"

namespace zb {

namespace {

using model_test::ScenarioText;
using ops_test::OpsTest;
using ops_test::RecordV2;
using ops_test::RecordV3;

const bool kEnvironment = model_test::RegisterFolderEnvironment();

class Transform : public OpsTest {
 protected:
  // Creates an array in the loaded machine; fails the test when it cannot.
  uint32_t Make(uint8_t type, const std::vector<int>& disks, const char* name) {
    std::vector<uint32_t> members;
    for (int d : disks) members.push_back(Disk(d));
    NvlCreateArrayParamsV3 p = RecordV3(type, members, name);
    const uint32_t id = Root().CreateArrayV3(&p, false);
    EXPECT_NE(id, 0u) << Root().GetResultText();
    return id;
  }
  std::vector<uint32_t> Ids(const std::vector<int>& disks) {
    std::vector<uint32_t> ids;
    for (int d : disks) ids.push_back(Disk(d));
    return ids;
  }
};

// The destination of a third-generation transformation keeps a recovery record as a created array
// does, and the creation record on its members carries the sector-size code.
TEST_F(Transform, ThirdGenerationDestinationGetsItsCreationRecord) {
  Load("");
  std::vector<uint32_t> members = Ids({0, 1, 2});
  NvlCreateArrayParamsV3 made = RecordV3(3, members, "Data");
  made.sector_shift = 3;
  const uint32_t source = Root().CreateArrayV3(&made, false);
  ASSERT_NE(source, 0u) << Root().GetResultText();
  NvlCreateArrayParamsV3 p = RecordV3(3, Ids({0, 1, 2, 3}), "Grown");
  p.sector_shift = 3;
  const uint32_t target = Root().CreateTransformV3(source, &p);
  ASSERT_NE(target, 0u) << Root().GetResultText();
  ASSERT_NE(State(target) & 0x40000000u, 0u) << "the destination keeps a recovery record";
  for (uint32_t member : Ids({0, 1, 2, 3})) {
    const ArrayRecoveryRecord r = ops_test::ConfigArea(member);
    EXPECT_EQ(std::string(r.name), "Grown") << member;
    EXPECT_EQ(r.memberCount, 4) << member;
    EXPECT_EQ(r.sectorCode, 3) << member;
  }
}

TEST_F(Transform, ExpansionRunsToItsEnd) {
  Load("");
  const uint32_t source = Make(3, {0, 1, 2}, "Data");
  const uint64_t before = Root().FindArray(source)->info.capacity;
  NvlCreateArrayParamsV3 p = RecordV3(3, Ids({0, 1, 2, 3}), "Grown");
  const uint32_t target = Root().CreateTransformV3(source, &p);
  ASSERT_NE(target, 0u) << Root().GetResultText();
  const std::string text =
      "OCE/ORLM destination RAID 5 Array 'Grown' has been created successfully (Port 1; Port 2; Port 3; Port 4).";
  EXPECT_EQ(Root().GetResultText(), text);
  const ops_test::Posted last = LastPosted();
  EXPECT_EQ(last.type, 'I');
  EXPECT_EQ(last.controller, 1);
  EXPECT_EQ(last.text, text);
  EXPECT_NE(Root().FindArray(target), nullptr);

  ASSERT_EQ(Root().StartTransform(source), 0) << Root().GetResultText();
  ASSERT_EQ(nvlsim_advance_clock(1300000), 0);
  Root().Refresh();
  RaidArray* grown = Root().FindArray(source);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(grown->GetMemberCount(), 4);
  EXPECT_GT(grown->info.capacity, before);
  EXPECT_EQ(State(source) & 0x40F, 0u);
}

TEST_F(Transform, JbodKeepsTheSourceDisksFirst) {
  Load("");
  const uint32_t source = Make(7, {0, 1}, "Span");
  NvlCreateArrayParamsV3 p = RecordV3(7, Ids({2, 1, 0}), "Span2");
  ASSERT_NE(Root().CreateTransformV3(source, &p), 0u) << Root().GetResultText();
  EXPECT_EQ(p.members[0], Disk(0));
  EXPECT_EQ(p.members[1], Disk(1));
  EXPECT_EQ(p.members[2], Disk(2));
}

TEST_F(Transform, RefusalsNeverReachTheDriver) {
  struct Case {
    const char* what;
    uint8_t sourceType;
    std::vector<int> sourceDisks;
    uint8_t type;
    std::vector<int> disks;
    const char* text;  // ends with '*': only its beginning is compared
  } cases[] = {
      {"jbod, some disks", 7, {0, 1}, 7, {0, 2},
       "Either all or none of the drives in source JBOD array should be included in the destination array."},
      {"mirror of three", 2, {0, 1}, 2, {0, 1, 2}, "This type of array only support 2 disks at most."},
      {"smaller target", 1, {0, 1}, 2, {0, 1}, "The target array's capacity(*"},
      {"bad name", 3, {0, 1, 2}, 3, {0, 1, 2, 3}, "Array name can only contain ''-'',''_'',letters and numbers."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Load("");
    const uint32_t source = Make(c.sourceType, c.sourceDisks, "Src");
    const size_t posted = PostedSinceLoad().size();
    NvlCreateArrayParamsV3 p = RecordV3(c.type, Ids(c.disks), std::string(c.what) == "bad name" ? "a b" : "Dst");
    EXPECT_EQ(Root().CreateTransformV3(source, &p), 0u);
    const std::string text = c.text;
    if (text.back() == '*') {
      EXPECT_EQ(Root().GetResultText().substr(0, text.size() - 1), text.substr(0, text.size() - 1));
      EXPECT_NE(Root().GetResultText().find("Need more disks."), std::string::npos);
    } else {
      EXPECT_EQ(Root().GetResultText(), text);
    }
    EXPECT_EQ(PostedSinceLoad().size(), posted);
    Root().Refresh();
    EXPECT_EQ(Root().FindArray(source)->GetTransformTarget(), nullptr);
  }
}

TEST_F(Transform, UnknownSourceLeavesTheText) {
  Load("");
  Root().SetResultText("%s", "before");
  NvlCreateArrayParamsV3 p = RecordV3(3, Ids({0, 1, 2}), "Dst");
  EXPECT_EQ(Root().CreateTransformV3(0x7777u, &p), 0u);
  EXPECT_EQ(Root().GetResultText(), "before");
}

TEST_F(Transform, JoiningDiskInUseIsRefused) {
  Load("");
  const uint32_t source = Make(3, {0, 1, 2}, "Data");
  ASSERT_EQ(nvlsim_set_in_use(Disk(3), 1), 0);
  NvlCreateArrayParamsV3 p = RecordV3(3, Ids({0, 1, 2, 3}), "Grown");
  EXPECT_EQ(Root().CreateTransformV3(source, &p), 0u);
  EXPECT_EQ(Root().GetResultText(), "Device 'Device_1_4' can't be removed from the system. It is possible in use.");
}

// A destination is refused before the driver is asked, naming the disk: one that is a member of
// another array is in use; a disk of the source that is left out must be kept.
TEST_F(Transform, DisksOfOtherArraysAndLeftOutSourceDisksAreNamed) {
  const struct {
    const char* what;
    std::vector<int> disks;
    const char* text;
  } cases[] = {
      {"a disk of another array", {0, 1, 2, 3},
       "Disk 'Device_1_4' is in use by array 'Other': choose disks that are in no other array."},
      {"a source disk left out", {0, 1, 5},
       "Disk 'Device_1_3' of array 'Data' is left out: the destination must keep every disk of the source array."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Load("");
    const uint32_t source = Make(3, {0, 1, 2}, "Data");
    ASSERT_NE(Make(2, {3, 4}, "Other"), 0u);
    NvlCreateArrayParamsV3 p = RecordV3(3, Ids(c.disks), "Grown");
    EXPECT_EQ(Root().CreateTransformV3(source, &p), 0u);
    EXPECT_EQ(Root().GetResultText(), c.text);
  }
}

// The disks of a composite source (a RAID 1/0 over mirrors) are its own: neither in use nor left out.
TEST_F(Transform, TheDisksOfACompositeSourceAreItsOwn) {
  Load("");
  const uint32_t source = Make(8, {0, 1, 2, 3}, "Ten");
  ASSERT_NE(source, 0u);
  NvlCreateArrayParamsV3 p = RecordV3(3, Ids({0, 1, 2, 3, 4}), "Grown");
  Root().CreateTransformV3(source, &p);
  EXPECT_EQ(Root().GetResultText().find("is in use by array"), std::string::npos) << Root().GetResultText();
  EXPECT_EQ(Root().GetResultText().find("is left out"), std::string::npos) << Root().GetResultText();
}

TEST_F(Transform, DriverFailure) {
  Load("");
  const uint32_t source = Make(3, {0, 1, 2}, "Data");
  FailNext("nvl_create_transform_v2");
  NvlCreateArrayParamsV3 p = RecordV3(3, Ids({0, 1, 2, 3}), "Grown");
  EXPECT_EQ(Root().CreateTransformV3(source, &p), 0u);
  EXPECT_EQ(Root().GetResultText(), "Failed to create OCE/ORLM destination RAID 5 array.");
  const ops_test::Posted last = LastPosted();
  EXPECT_EQ(last.type, 'E');
  EXPECT_EQ(last.controller, 1);
}

TEST_F(Transform, SecondGenerationRecord) {
  Load(ScenarioText(4, {}, "", "", "0x02000000"));
  NvlCreateArrayParams create = RecordV2(1, {Disk(0), Disk(1)}, "Data");
  const uint32_t source = Root().CreateArray(&create);
  ASSERT_NE(source, 0u) << Root().GetResultText();
  NvlCreateArrayParams p = RecordV2(1, {Disk(0), Disk(1), Disk(2)}, "Grown");
  const uint32_t target = Root().CreateTransform(source, &p);
  ASSERT_NE(target, 0u) << Root().GetResultText();
  EXPECT_EQ(Root().GetResultText().rfind("OCE/ORLM destination RAID 0 Array 'Grown' has been created successfully (", 0), 0u)
      << Root().GetResultText();
  EXPECT_EQ(LastPosted().type, 'I');
  FailNext("nvl_create_transform");
  Root().DeleteArray(target);
  NvlCreateArrayParams again = RecordV2(1, {Disk(0), Disk(1), Disk(2)}, "Grown");
  EXPECT_EQ(Root().CreateTransform(source, &again), 0u);
}

// Each level's destination record as it reaches the driver, with cache option flags 5 asked:
// RAID 1/0 and RAID 0/1 go as RAID 1, RAID 5/0 as RAID 0, a JBOD without a stripe block. Without
// options per type the flags of RAID 0 are dropped (and of a JBOD in the third-generation record);
// those of RAID 0/1 always.
TEST_F(Transform, DestinationReachesTheDriverInItsBaseForm) {
  const ops_test::DriverFormCase cases[] = {
      {1, {0, 1, 2}, 1, 7, 7, {0, 5}, {0, 5}},
      {3, {0, 1, 2}, 3, 7, 7, {5, 5}, {5, 5}},
      {7, {0, 1, 2}, 7, 0, 0, {5, 5}, {0, 5}},
      {8, {0, 1, 2, 3}, 2, 7, 7, {5, 5}, {5, 5}},
      {9, {0, 1, 2, 3}, 2, 7, 7, {0, 0}, {0, 0}},
      // The driver builds no composite destination; naming the failed level reads the RAID 5 group
      // from the block byte's high nibble and leaves the byte shifted.
      {10, {0, 1, 2, 3, 4, 5}, 1, 0x37 >> 4, 7 >> 4, {5, 5}, {5, 5}},
  };
  const std::string what = "OCE/ORLM destination ";
  for (const ops_test::DriverFormCase& c : cases) {
    for (const bool perType : {false, true}) {
      SCOPED_TRACE(std::to_string(c.type) + (perType ? " with options per type" : ""));
      // The source is a mirror of disks 0 and 1: every destination holds at least as much.
      Load(ScenarioText(6, {}, ops_test::kCapsWithRaid01, "", "0x02000000"));
      NvlCreateArrayParams mirror = RecordV2(2, Ids({0, 1}), "Src");
      const uint32_t oldSource = Root().CreateArray(&mirror);
      ASSERT_NE(oldSource, 0u) << Root().GetResultText();
      NvlCreateArrayParams v2 = ops_test::AskedV2(c, Ids(c.disks), "Dst");
      RaidSystemTestAccess::SetPerTypeOptions(Root(), perType);
      Root().CreateTransform(oldSource, &v2);
      EXPECT_TRUE(ReachedDriver(what)) << Root().GetResultText();
      ops_test::ExpectSent(v2, c.sentType, c.sentBlock, c.flags[perType]);

      Load(ScenarioText(6, {}, ops_test::kCapsWithRaid01));
      const uint32_t source = Make(2, {0, 1}, "Src");
      NvlCreateArrayParamsV3 v3 = ops_test::AskedV3(c, Ids(c.disks), "Dst");
      RaidSystemTestAccess::SetPerTypeOptions(Root(), perType);
      Root().CreateTransformV3(source, &v3);
      EXPECT_TRUE(ReachedDriver(what)) << Root().GetResultText();
      ops_test::ExpectSent(v3, c.sentType, c.sentBlockV3, c.flagsV3[perType]);
    }
  }
}

class AddDisk : public Transform {
 protected:
  // A mirror of disks 0 and 1 whose disk 1 has failed.
  uint32_t CriticalMirror() {
    Load("");
    const uint32_t mirror = Make(2, {0, 1}, "Mirror");
    EXPECT_EQ(nvlsim_fail_disk(Disk(1)), 0);
    Root().Refresh();
    EXPECT_NE(State(mirror) & 0x8, 0u);
    return mirror;
  }
};

TEST_F(AddDisk, StartsTheRebuild) {
  const uint32_t mirror = CriticalMirror();
  const std::string location = Root().FindDisk(Disk(2))->locationText;
  EXPECT_EQ(Root().AddDiskToArray(Disk(2), mirror), 0);
  const std::string text =
      "Disk 'Device_1_3' (Location: " + location + ") has been added to array 'Mirror' successfully.";
  EXPECT_EQ(Root().GetResultText(), text);
  const ops_test::Posted last = LastPosted();
  EXPECT_EQ(last.type, 'I');
  EXPECT_EQ(last.controller, 1);
  EXPECT_EQ(last.text, text);
  Root().Refresh();
  EXPECT_NE(State(mirror) & 0x4, 0u) << "the rebuild runs";
}

TEST_F(AddDisk, AddedEvenWhenTheRebuildCannotStart) {
  const uint32_t mirror = CriticalMirror();
  // The add goes through; the rebuild command that follows is the one that fails.
  ASSERT_EQ(nvlsim_fail_call("nvl_set_array_state", 1), 0);
  EXPECT_EQ(Root().AddDiskToArray(Disk(2), mirror), 0);
  EXPECT_EQ(Root().GetResultText().find("has been added to array 'Mirror' successfully."), Root().GetResultText().size() - 46);
  Root().Refresh();
  EXPECT_EQ(State(mirror) & 0x4, 0u);
  EXPECT_NE(State(mirror) & 0x2, 0u) << "still needs its rebuild";
}

TEST_F(AddDisk, Refusals) {
  const uint32_t mirror = CriticalMirror();
  Root().SetResultText("%s", "before");
  EXPECT_EQ(Root().AddDiskToArray(0x7777u, mirror), 1);
  EXPECT_EQ(Root().AddDiskToArray(Disk(2), 0x7777u), 1);
  EXPECT_EQ(Root().GetResultText(), "before");

  ASSERT_EQ(nvlsim_set_in_use(Disk(2), 1), 0);
  EXPECT_EQ(Root().AddDiskToArray(Disk(2), mirror), -1);
  EXPECT_EQ(Root().GetResultText(), "Device 'Device_1_3' can't be removed from the system. It is possible in use.");
  Root().Refresh();
  EXPECT_NE(State(mirror) & 0x8, 0u) << "nothing was added";
  ASSERT_EQ(nvlsim_set_in_use(Disk(2), 0), 0);

  FailNext("nvl_add_disk_to_array");
  const std::string location = Root().FindDisk(Disk(2))->locationText;
  EXPECT_EQ(Root().AddDiskToArray(Disk(2), mirror), 1);
  EXPECT_EQ(Root().GetResultText(), "Failed to add Disk 'Device_1_3'(Location: " + location + ") to array 'Mirror'.");
  EXPECT_EQ(LastPosted().type, 'E');
}

}  // namespace

}  // namespace zb
