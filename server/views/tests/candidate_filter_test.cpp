// Candidate filters run over the model of the array-states scenario, as tables of which devices
// each filter collects, and the edge cases of their rules on records changed in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "server/model/device_filter.h"
#include "server/model/device_record.h"
#include "server/model/member_capacity.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_array.h"
#include "server/model/raid_system.h"
#include "server/views/tests/views_test_support.h"
#include "server/model/tests/raid_system_test_access.h"

namespace zb {

using Ids = std::vector<uint32_t>;

namespace {

Ids Collected(const DeviceFilter& filter) {
  Ids ids;
  for (const StorageDevice* node : filter.nodes) ids.push_back(node->id);
  return ids;
}

Ids Range(uint32_t first, uint32_t last) {
  Ids ids;
  for (uint32_t id = first; id <= last; ++id) ids.push_back(id);
  return ids;
}

Ids Without(Ids ids, const Ids& drop) {
  ids.erase(std::remove_if(ids.begin(), ids.end(),
                           [&](uint32_t id) { return std::find(drop.begin(), drop.end(), id) != drop.end(); }),
            ids.end());
  return ids;
}

// Disks of the scenario: 0x100 + channel. Arrays: 0x10000 Normal_R1 (0, 1), 0x10001 Critical_R5
// (2, 3, failed 4), 0x10002 Rebuild_R1 (5, 6), 0x10003 Verify_R5 (7-9), 0x10004 Init_R6 (10-13),
// 0x10005 Expand_R0 (14, 15 -> 14-16), 0x10007 Disabled_R0 (17, failed 18), 0x10008 R10 (19-22),
// 0x1000b R50 (26-31); 23 spare, 24 uninitialised, 25 legacy.
class FilterTest : public views_test::ModelTest {
 protected:
  const char* Scenario() const override { return "array-states.json"; }
  RaidSystem* root() { return RaidSystem::GetInstance(); }
  Ids RunOverDisks(DeviceFilter& filter) {
    root()->VisitDisks(&filter);
    return Collected(filter);
  }
  Ids RunOverArrays(DeviceFilter& filter) {
    root()->VisitArrays(&filter);
    return Collected(filter);
  }
  RaidArray* Array(uint32_t id) { return root()->FindArray(id); }
  PhysicalDisk* Disk(uint32_t id) { return root()->FindDisk(id); }
};

}  // namespace

TEST_F(FilterTest, DiskFiltersOverTheScenario) {
  const Ids uninitAndLegacy{0x118, 0x119};
  struct Case {
    const char* name;
    std::unique_ptr<DeviceFilter> filter;
    Ids expected;
  };
  std::vector<Case> cases;
  // Every other disk is in an array without free extent; the spare has free extent and is offered
  // by the generation 2 rule, never by the generation 1 rule.
  cases.push_back({"new array (gen 2)", std::make_unique<ArrayMemberCandidateFilter>(0, nullptr, 7, true),
                   Ids{0x117, 0x118, 0x119}});
  cases.push_back({"new array (gen 1)", std::make_unique<FreeDiskFilter>(), uninitAndLegacy});
  cases.push_back({"spare pool", std::make_unique<SpareCandidateFilter>(0, true, 0, 0x80000001u), uninitAndLegacy});
  cases.push_back({"spare pool, other controller", std::make_unique<SpareCandidateFilter>(1, true, 0, 0x80000001u),
                   Ids{}});
  cases.push_back({"current spares", std::make_unique<DeviceFlagFilter>(0x80000000u, 0x1), Ids{0x117}});
  cases.push_back({"disabled disks", std::make_unique<DeviceFlagFilter>(0x1, 0), Ids{0x104, 0x112}});
  cases.push_back({"SSD cache of R1", std::make_unique<CacheCandidateFilter>(0x100, 0x1, 0x10000), Ids{}});
  cases.push_back({"controller 0", std::make_unique<ControllerDeviceFilter>(0), Range(0x100, 0x11f)});
  cases.push_back({"controller 1", std::make_unique<ControllerDeviceFilter>(1), Ids{}});
  cases.push_back({"controller 0, not disabled", std::make_unique<ControllerFlagFilter>(0, 0, 0x1),
                   Without(Range(0x100, 0x11f), {0x104, 0x112})});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunOverDisks(*c.filter), c.expected);
  }
}

TEST_F(FilterTest, ArrayFiltersOverTheScenario) {
  struct Case {
    const char* name;
    std::unique_ptr<DeviceFilter> filter;
    Ids expected;
  };
  std::vector<Case> cases;
  // RAID 1/0 and RAID 5/0 are replaced by their sub-arrays (0x10009, 0x1000a and 0x1000c, 0x1000d);
  // a running verify does not count against an array, a critical or rebuilding one cannot verify.
  cases.push_back({"verify", std::make_unique<VerifiableArrayFilter>(),
                   Ids{0x10000, 0x10003, 0x10009, 0x1000a, 0x1000c, 0x1000d}});
  cases.push_back({"controller 0 arrays", std::make_unique<ControllerDeviceFilter>(0),
                   Ids{0x10000, 0x10001, 0x10002, 0x10003, 0x10004, 0x10005, 0x10007, 0x10008, 0x1000b}});
  cases.push_back({"disabled arrays", std::make_unique<DeviceFlagFilter>(0x1, 0), Ids{0x10007}});
  cases.push_back({"critical arrays", std::make_unique<ControllerFlagFilter>(0, 0x8, 0x1), Ids{0x10001}});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunOverArrays(*c.filter), c.expected);
  }
  // The rebuild filter never lists a composite array itself.
  RebuildableArrayFilter rebuild;
  for (uint32_t id : RunOverArrays(rebuild)) {
    EXPECT_NE(id, 0x10008u);
    EXPECT_NE(id, 0x1000bu);
  }
}

TEST_F(FilterTest, CollectedCountFollowsTheList) {
  ArrayMemberCandidateFilter filter(0, nullptr, 7, false);
  RunOverDisks(filter);
  EXPECT_EQ(filter.count, static_cast<int>(filter.nodes.size()));
}

TEST_F(FilterTest, ControllerOfDevices) {
  EXPECT_EQ(GetDeviceControllerId(Disk(0x100)), 0);
  EXPECT_EQ(GetDeviceControllerId(Array(0x10008)), 0);  // through its sub-arrays
  EXPECT_EQ(GetDeviceControllerId(nullptr), -1);
  std::unique_ptr<PhysicalDisk> offline(new PhysicalDisk(root(), 0));
  EXPECT_EQ(GetDeviceControllerId(offline.get()), -1);
}

// ---------------------------------------------------------------------------------------------
// Edge cases on records changed in place. Each test reloads the scenario afterwards.

class FilterEdgeTest : public FilterTest {
 protected:
  void TearDown() override { Reload(); }
  // Makes disk `id` a free, initialised disk with the given largest free extent and capacity.
  PhysicalDisk* FreeDisk(uint32_t id, uint64_t largestFree, uint64_t capacity) {
    PhysicalDisk* disk = Disk(id);
    devinfo::SetDiskFlags(disk->info, 0);
    devinfo::SetLargestFree(disk->info, largestFree);
    record::Put<uint64_t>(&disk->info, 16, capacity);
    record::Put<uint32_t>(&disk->info, 24, 0);
    for (int i = 0; i < 8; ++i) devinfo::SetDiskArrayId(disk->info, i, 0);
    return disk;
  }
  static bool Has(const Ids& ids, uint32_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }
};

TEST_F(FilterEdgeTest, SpareCandidateNeedsMoreThanTheMinimumExtent) {
  struct Case {
    uint64_t extent;
    uint32_t lastSlot;
    bool collected;
  } cases[] = {{1954138, 0, false}, {1954139, 0, true}, {1954139, 0x10000, false}, {1954139, 0xFFFFFFFFu, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extent);
    PhysicalDisk* disk = FreeDisk(0x117, c.extent, 976773168);
    devinfo::SetDiskArrayId(disk->info, 3, c.lastSlot);
    SpareCandidateFilter filter(0, false, 0, 0x80000001u);
    EXPECT_EQ(Has(RunOverDisks(filter), 0x117), c.collected);
  }
}

TEST_F(FilterEdgeTest, UninitialisedDiskMustExceedTheMemberCapacity) {
  RaidArray* r1 = Array(0x10000);
  const uint64_t memberCapacity = ComputeMemberCapacity(r1);
  ASSERT_EQ(memberCapacity, devinfo::Capacity(r1->info));  // RAID 1: the whole capacity
  for (uint64_t extra : {uint64_t{0}, uint64_t{1}}) {
    SCOPED_TRACE(extra);
    PhysicalDisk* disk = FreeDisk(0x118, 0, memberCapacity + extra);
    devinfo::SetDiskFlags(disk->info, DiskFlag::Uninitialized);
    AddDiskFilter filter(r1);
    EXPECT_EQ(Has(RunOverDisks(filter), 0x118), extra == 1);
  }
}

TEST_F(FilterEdgeTest, SpareDiskOfferedByGeneration2FiltersOnly) {
  RaidArray* r1 = Array(0x10000);
  const uint64_t memberCapacity = ComputeMemberCapacity(r1);
  PhysicalDisk* spare = FreeDisk(0x117, memberCapacity, memberCapacity);
  devinfo::SetDiskFlags(spare->info, DiskFlag::Spare);
  AddDiskFilter add(r1);
  ArrayMemberCandidateFilter members(0, nullptr, 7, true);
  FreeDiskFilter free;
  AddDiskFilterV1 legacy(r1);
  EXPECT_TRUE(Has(RunOverDisks(add), 0x117));
  EXPECT_TRUE(Has(RunOverDisks(members), 0x117));
  EXPECT_FALSE(Has(RunOverDisks(free), 0x117));
  EXPECT_FALSE(Has(RunOverDisks(legacy), 0x117));
}

TEST_F(FilterEdgeTest, TransformKeepsMembersWithoutFreeSpaceByLevel) {
  // Normal_R1 as a two-disk JBOD source, then as RAID 1, becoming RAID 0: its member disks have no
  // free extent.
  RaidArray* source = Array(0x10000);
  ASSERT_EQ(devinfo::LargestFree(Disk(0x100)->info), 0u);
  struct Case {
    int sourceLevel;
    int targetLevel;
    bool offered;
  } cases[] = {{RaidLevel::Jbod, RaidLevel::Raid0, false}, {RaidLevel::Raid1, RaidLevel::Raid0, true},
               {RaidLevel::Raid1, RaidLevel::Jbod, false}, {RaidLevel::Jbod, RaidLevel::Jbod, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sourceLevel * 100 + c.targetLevel);
    source->level = c.sourceLevel;
    ArrayMemberCandidateFilter filter(0, source, c.targetLevel, true);
    const Ids ids = RunOverDisks(filter);
    EXPECT_EQ(Has(ids, 0x100), c.offered);
    EXPECT_EQ(Has(ids, 0x101), c.offered);
    EXPECT_FALSE(Has(ids, 0x102));  // a member of another array without free space
  }
}

TEST_F(FilterEdgeTest, CrossControllerRuleOfTheTransformFilter) {
  RaidArray* source = Array(0x10000);
  PhysicalDisk* other = FreeDisk(0x117, 1000000, 976773168);
  record::Put<uint8_t>(&other->info, 44, 1);  // now on controller 1
  RaidSystemTestAccess::SetControllerCount(*root(), 2);
  for (bool crossController : {false, true}) {
    SCOPED_TRACE(crossController);
    RaidSystemTestAccess::SetCrossController(*root(), crossController);
    ArrayMemberCandidateFilter filter(0, source, RaidLevel::Raid0, !crossController);
    EXPECT_EQ(Has(RunOverDisks(filter), 0x117), crossController);
  }
}

TEST_F(FilterEdgeTest, DisabledArrayAdmitsNoDisk) {
  RaidArray* disabled = Array(0x10007);
  EXPECT_EQ(ComputeMemberCapacity(disabled), UINT64_MAX);
  // Even a huge free disk (more sectors than 32 bits hold) stays out.
  FreeDisk(0x117, uint64_t{1} << 40, uint64_t{1} << 40);
  AddDiskFilter filter(disabled);
  EXPECT_FALSE(Has(RunOverDisks(filter), 0x117));
}

TEST_F(FilterEdgeTest, MemberCapacityIsKeptIn64Bits) {
  RaidArray* r1 = Array(0x10000);
  const uint64_t big = (uint64_t{1} << 33) + 5;  // 4 TiB and a little: above 32 bits
  record::Put<uint64_t>(&r1->info, 16, big);
  EXPECT_EQ(ComputeMemberCapacity(r1), big);
  root()->ComputeMemberCapacities();  // as after every build: the filters read the stored figure
  EXPECT_EQ(r1->memberCapacity, big);
  // A disk just below that capacity is not offered; with the 32-bit figure it would be.
  PhysicalDisk* disk = FreeDisk(0x117, big - 1, big);
  AddDiskFilter filter(r1);
  EXPECT_FALSE(Has(RunOverDisks(filter), 0x117));
  devinfo::SetLargestFree(disk->info, big);
  AddDiskFilter again(r1);
  EXPECT_TRUE(Has(RunOverDisks(again), 0x117));
}

TEST_F(FilterEdgeTest, CriticalRaid5DividesByTheMemberList) {
  RaidArray* r5 = Array(0x10001);
  const uint64_t capacity = devinfo::Capacity(r5->info);
  const int n = r5->GetMemberCount();
  ASSERT_EQ(n, 3);
  // The missing member is present as a disabled object: the list's length less one.
  devinfo::SetDiskFlags(r5->GetMember(2)->info, DiskFlag::Disabled);
  EXPECT_EQ(ComputeMemberCapacity(r5), capacity / (n - 1));
  // Not in the list (no member disabled): the list's length.
  devinfo::SetDiskFlags(r5->GetMember(2)->info, 0);
  EXPECT_EQ(ComputeMemberCapacity(r5), capacity / n);
}

TEST_F(FilterEdgeTest, CacheCandidates) {
  struct Case {
    uint32_t flags;
    uint64_t extent;
    uint32_t slot1;
    bool collected;
  } cases[] = {
      {DiskFlag::Ssd, 1000, 0, true},
      {DiskFlag::Ssd, 0, 0, false},
      {DiskFlag::Ssd | DiskFlag::Legacy, 0, 0, true},
      {DiskFlag::Ssd, 1000, 0x10000, false},  // already serves the array
      {DiskFlag::Ssd | DiskFlag::Disabled, 1000, 0, false},
      {0, 1000, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    PhysicalDisk* disk = FreeDisk(0x11b, c.extent, 976773168);
    devinfo::SetDiskFlags(disk->info, c.flags);
    devinfo::SetDiskArrayId(disk->info, 1, c.slot1);
    CacheCandidateFilter filter(0x100, 0x1, 0x10000);
    EXPECT_EQ(Has(RunOverDisks(filter), 0x11b), c.collected);
  }
}

TEST(FilterMasks, PassRule) {
  struct Case {
    uint32_t word, have, mustNot;
    bool passes;
  } cases[] = {{0, 0, 0, true},       {0x1, 0x1, 0, true},   {0x2, 0x1, 0, false},
               {0x3, 0x1, 0x2, false}, {0x1, 0x3, 0x4, true}, {0x80000000u, 0, 0x80000001u, false}};
  for (const Case& c : cases) EXPECT_EQ(PassesMasks(c.word, c.have, c.mustNot), c.passes) << c.word;
}

}  // namespace zb
