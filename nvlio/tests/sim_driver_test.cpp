// Behaviour of the simulated driver behind the device library: records, creation, background work
// with its events, failures, maintenance, persistence and bad input.
#include <fcntl.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "nvlio/tests/sim_fixture.h"

namespace {

using nvltest::SimTest;

// One billion is exactly divisible by 512, so kGb is 1953125 sectors with no rounding. A 1000 GB
// disk is therefore 1000 * kGb = 1953125000 sectors, and capacities can be compared for equality.
constexpr uint64_t kGb = 1000000000ull / 512;  // sectors

// Extends the shared fixture under the same name, so the TEST_F tests below pick up this class.
// Free() takes the value out of the disk's record when it is called, which lets a test compare the
// space before and after a change.
class DefaultMachine : public nvltest::DefaultMachine {
 protected:
  uint64_t Free(size_t i) const { return Info(D(i)).disk.total_free; }
};

TEST_F(DefaultMachine, ReportsItsControllerDisksAndCapabilities) {
  EXPECT_EQ(nvl_get_version(0), 0x02010000u);
  EXPECT_EQ(nvl_get_controller_count(0), 1);
  NvlControllerInfoV2 c;
  ASSERT_EQ(nvl_get_controller_info_v2(0, &c), 0);
  EXPECT_STREQ(c.product_name, "ZephonBay 5805A");
  EXPECT_EQ(c.channel_count, 8);
  EXPECT_EQ(c.pci_bus, 3);
  EXPECT_NE(c.has_info_v3, 0u);
  EXPECT_NE(nvl_get_controller_info_v2(1, &c), 0);

  char name[32];
  EXPECT_EQ(nvl_get_driver_name(nullptr, name, sizeof name), 0);  // SCSI port 0
  EXPECT_STREQ(name, "nvliop");

  NvlDriverCapabilities caps;
  std::memset(&caps, 0, sizeof caps);
  // The caller fills in the size field before the call and the driver compares it with its own
  // record size. The refused attempt with 40 comes first, then the same zeroed record is accepted
  // with the real size.
  caps.size = 40;
  EXPECT_NE(nvl_get_driver_capabilities(&caps), 0) << "a wrong size field is refused";
  caps.size = sizeof caps;
  ASSERT_EQ(nvl_get_driver_capabilities(&caps), 0);
  EXPECT_EQ(caps.max_name_length, 16);
  EXPECT_TRUE(caps.flags & NVL_CAPS_HOT_REMOVAL);
  EXPECT_EQ(caps.raid_types[0], NVL_RAID_0);

  // Disk records as a driver lays them out: swapped serial pairs, blank-padded model, flags.
  const NvlDeviceInfoV4 first = Info(D(0));
  EXPECT_EQ(first.kind, NVL_KIND_DISK);
  EXPECT_EQ(first.disk.channel, 0);
  // The serial's characters are swapped in pairs: ZB, 1A, 00, 01 are stored as BZ, A1, 00, 10.
  // Serial and model are compared through strings of explicit length because the model is padded
  // with blanks, so its text does not end at a zero byte.
  EXPECT_EQ(std::string(first.disk.serial, 8), "BZA10010");  // "ZB1A0001"
  EXPECT_EQ(std::string(first.disk.model, 12), "ZB-HD1000S  ");
  EXPECT_EQ(first.capacity, 1000 * kGb);
  EXPECT_EQ(first.disk.array_ids[0], 0u);
  // The capacity is the full 1000 GB, but the free space may be slightly less, by under 1 GB.
  // Tests therefore derive expected array sizes from Free() and not from the nominal disk size.
  EXPECT_GT(first.disk.total_free, 999 * kGb);
  EXPECT_EQ(first.disk.total_free, first.disk.largest_free);
  // These checks use absolute byte positions in the record. A shifted struct layout would pass the
  // field comparisons above, since library and test share the struct, but would fail here.
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(&first);
  EXPECT_EQ(raw[76], 'B');
  EXPECT_EQ(raw[110], 'Z');
  int sas = 0, ssd = 0;
  for (uint32_t id : disks_) {
    const uint32_t f = Info(id).disk.flags;
    EXPECT_TRUE(f & NVL_DISK_PORT_LOCATION);
    sas += (f & NVL_DISK_SAS) ? 1 : 0;
    ssd += (f & NVL_DISK_SSD) ? 1 : 0;
  }
  EXPECT_EQ(sas, 2);
  EXPECT_EQ(ssd, 1);
  EXPECT_TRUE(Arrays().empty());
  EXPECT_NE(D(0), 0u);
}

// One row of the creation test. The disks are indexes for D(), not device ids, and r5_group is the
// number of disks in one RAID 5 part. The type sent and top_type differ for RAID 1/0: it is
// requested as RAID 1 and reported as a RAID 0 over mirrored pairs.
struct LevelCase {
  const char* what;
  uint8_t type;
  std::vector<size_t> disks;
  uint8_t r5_group;
  uint8_t top_type;
  uint64_t data_disks;  // capacity = data_disks x the smallest member's free space (0: JBOD, the sum)
  size_t parts;         // sub-arrays of a composite, 0 for a plain array
};

// For each level the largest capacity comes from three places that must agree: the calculation
// call, the record of the created array, and the figure worked out here from the members' free
// space. Creation must also lower the free space and deletion restore it exactly, so later rows
// can reuse the same disks.
TEST_F(DefaultMachine, CreatesEveryLevelAtItsLargestCapacityAndDeleteFreesTheSpace) {
  // How data_disks comes about: RAID 6 of four disks loses two to parity and leaves 2. RAID 1/0 of
  // four disks is two mirrored pairs, so 2. RAID 5/0 of six disks in groups of three is two parts
  // with two data disks each, so 4.
  const std::vector<LevelCase> cases = {
      {"RAID 0", NVL_RAID_0, {0, 1}, 0, NVL_RAID_0, 2, 0},
      {"RAID 1", NVL_RAID_1, {0, 1}, 0, NVL_RAID_1, 1, 0},
      {"RAID 5", NVL_RAID_5, {2, 3, 4}, 0, NVL_RAID_5, 2, 0},
      {"RAID 3", NVL_RAID_3, {2, 3, 4}, 0, NVL_RAID_3, 2, 0},
      {"RAID 6", NVL_RAID_6, {0, 1, 2, 3}, 0, NVL_RAID_6, 2, 0},
      {"JBOD", NVL_RAID_JBOD, {5, 6}, 0, NVL_RAID_JBOD, 0, 0},
      {"RAID 1/0 sent as RAID 1", NVL_RAID_1, {0, 1, 2, 3}, 0, NVL_RAID_0, 2, 2},
      {"RAID 5/0 sent as RAID 0", NVL_RAID_0, {0, 1, 2, 3, 4, 5}, 3, NVL_RAID_0, 4, 2},
  };
  // Taken once, before the first array exists. It stays a valid baseline for all rows because each
  // row ends by checking that its disks are back at these values.
  std::vector<uint64_t> before;
  for (size_t i = 0; i < disks_.size(); ++i) before.push_back(Free(i));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint32_t> members;
    uint64_t smallest = UINT64_MAX, sum = 0;
    for (size_t i : c.disks) {
      members.push_back(D(i));
      smallest = std::min(smallest, before[i]);
      sum += before[i];
    }
    NvlCreateArrayParamsV3 p = Request(c.type, members, "Level");
    p.r5_group = c.r5_group;
    uint64_t max = 0;
    ASSERT_EQ(nvl_calc_max_array_capacity_v2(0, &p, &max), 0);
    // A data_disks of 0 selects the JBOD rule, where members are simply added up. Every other row
    // is limited by its smallest member, so a larger disk contributes no more than the smallest
    // one does.
    const uint64_t expected = c.data_disks ? c.data_disks * smallest : sum;
    EXPECT_EQ(max, expected);
    const uint32_t id = nvl_create_array_v3(&p);
    ASSERT_TRUE(NVL_ID_VALID(id));
    EXPECT_EQ(Arrays(), std::vector<uint32_t>{id});
    const NvlDeviceInfoV4 a = Info(id);
    EXPECT_EQ(a.kind, NVL_KIND_ARRAY);
    // A name may fill all 16 bytes and then has no terminator. Copying exactly 16 bytes into a
    // string and comparing its c_str() stops at the first zero byte if there is one and cannot run
    // past the field otherwise.
    EXPECT_STREQ(std::string(a.array.name, 16).c_str(), "Level");
    EXPECT_EQ(a.array.raid_type, c.top_type);
    EXPECT_EQ(a.capacity, expected);
    EXPECT_EQ(State(id), 0u);
    EXPECT_EQ(a.parent_id, NVL_ID_INVALID);
    // The members of a composite are arrays, not disks. Its parts must point back to it as their
    // parent and share the disks evenly: six disks in two parts give three members each. A plain
    // array lists its disks in the order of the request.
    if (c.parts) {
      ASSERT_EQ(a.array.member_count, c.parts);
      for (size_t k = 0; k < c.parts; ++k) {
        const NvlDeviceInfoV4 part = Info(a.array.members[k]);
        EXPECT_EQ(part.kind, NVL_KIND_ARRAY);
        EXPECT_EQ(part.parent_id, id);
        EXPECT_EQ(part.array.member_count, c.disks.size() / c.parts);
      }
    } else {
      ASSERT_EQ(a.array.member_count, c.disks.size());
      for (size_t k = 0; k < c.disks.size(); ++k) {
        EXPECT_EQ(a.array.members[k], members[k]);
        const NvlDeviceInfoV4 d = Info(members[k]);
        EXPECT_EQ(d.disk.array_ids[0], id);
        EXPECT_EQ(d.parent_id, id);
      }
    }
    for (size_t i : c.disks) EXPECT_LT(Free(i), before[i]);
    ASSERT_EQ(nvl_delete_array(id, 0), 0);
    EXPECT_TRUE(Arrays().empty());
    for (size_t i : c.disks) EXPECT_EQ(Free(i), before[i]);
  }
}

TEST_F(DefaultMachine, RefusedCreationsChangeNothing) {
  // Prepares the conditions some rows need: a name and an array id already in use, and a failed
  // disk. Both exist before the free space is recorded, so the comparisons see just the effect of
  // the refused calls.
  const uint32_t taken = Create(NVL_RAID_1, {D(6), D(7)}, "Taken");
  ASSERT_TRUE(NVL_ID_VALID(taken));
  ASSERT_EQ(nvlsim_fail_disk(D(5)), 0);
  struct Case {
    const char* what;
    NvlCreateArrayParamsV3 p;
  };
  // Takes the request by value, lets the row spoil one field and returns the copy. Each such row
  // thus differs from an ordinary request in a single respect, and a refusal can be put down to
  // that field.
  auto with = [&](NvlCreateArrayParamsV3 p, auto change) {
    change(p);
    return p;
  };
  // A few rows depend on arithmetic. Four disks cannot be divided into RAID 5 groups of three, and
  // 2001 GB is more than the two chosen disks can give. Block codes 4 and 13 lie just outside the
  // accepted range, as the row names say.
  const std::vector<Case> cases = {
      {"RAID 5 of two disks", Request(NVL_RAID_5, {D(0), D(1)}, "X")},
      {"RAID 6 of three disks", Request(NVL_RAID_6, {D(0), D(1), D(2)}, "X")},
      {"RAID 1 of three disks", Request(NVL_RAID_1, {D(0), D(1), D(2)}, "X")},
      {"a disk twice", Request(NVL_RAID_0, {D(0), D(0)}, "X")},
      {"an unknown disk", Request(NVL_RAID_0, {D(0), 0x7777}, "X")},
      {"id 0 as a member", Request(NVL_RAID_0, {D(0), 0}, "X")},
      {"an array as a member", Request(NVL_RAID_0, {D(0), taken}, "X")},
      {"a failed disk", Request(NVL_RAID_0, {D(0), D(5)}, "X")},
      {"no name", Request(NVL_RAID_0, {D(0), D(1)}, "")},
      {"a blank in the name", Request(NVL_RAID_0, {D(0), D(1)}, "a b")},
      {"a name in use", Request(NVL_RAID_0, {D(0), D(1)}, "Taken")},
      {"capacity above the largest", Request(NVL_RAID_0, {D(0), D(1)}, "X", 2001 * kGb)},
      {"block size below the smallest", with(Request(NVL_RAID_0, {D(0), D(1)}, "X"), [](auto& p) { p.block_code = 4; })},
      {"block size above the largest", with(Request(NVL_RAID_0, {D(0), D(1)}, "X"), [](auto& p) { p.block_code = 13; })},
      {"no member", with(Request(NVL_RAID_0, {D(0)}, "X"), [](auto& p) { p.member_count = 0; })},
      {"wrong size field", with(Request(NVL_RAID_0, {D(0), D(1)}, "X"), [](auto& p) { p.size = 176; })},
      {"unknown type", Request(6, {D(0), D(1), D(2)}, "X")},
      {"RAID 5/0 with a part group", with(Request(NVL_RAID_0, {D(0), D(1), D(2), D(3)}, "X"), [](auto& p) { p.r5_group = 3; })},
      {"sector shift 4", with(Request(NVL_RAID_0, {D(0), D(1)}, "X"), [](auto& p) { p.sector_shift = 4; })},
  };
  std::vector<uint64_t> before;
  for (size_t i = 0; i < disks_.size(); ++i) before.push_back(Free(i));
  // The row is copied because the table is const and the call is given the address of the record;
  // whatever it might write there stays out of the table.
  for (auto c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(nvl_create_array_v3(&c.p), 0u);
    EXPECT_EQ(Arrays(), std::vector<uint32_t>{taken});
    for (size_t i = 0; i < disks_.size(); ++i) EXPECT_EQ(Free(i), before[i]);
  }
  // The counterpart to the refusals: the same two disks with a valid request are accepted, so the
  // disks themselves were not the reason. The name has exactly 16 characters, the longest length
  // the driver reports in its capabilities.
  NvlCreateArrayParamsV3 ok = Request(NVL_RAID_0, {D(0), D(1)}, "Sixteen_chars_ok");
  EXPECT_TRUE(NVL_ID_VALID(nvl_create_array_v3(&ok)));
}

TEST_F(DefaultMachine, SecondGenerationRecordsCreateTheCompositeForms) {
  // RAID 1/0 arrives as RAID 1 of four disks (0x27 block byte), RAID 5/0 as RAID 0 with the group
  // size in the block byte's high nibble.
  NvlCreateArrayParams p;
  std::memset(&p, 0, sizeof p);
  p.type = NVL_RAID_1;
  p.member_count = 4;
  p.block_code = 0x27;
  std::strcpy(p.name, "R10");
  for (int i = 0; i < 4; ++i) p.members[i] = D(static_cast<size_t>(i));
  const uint32_t r10 = nvl_create_array_v2(&p);
  ASSERT_TRUE(NVL_ID_VALID(r10));
  EXPECT_EQ(Info(r10).array.raid_type, NVL_RAID_0);
  EXPECT_EQ(Info(Info(r10).array.members[0]).array.raid_type, NVL_RAID_1);
  // The mirror composite has to go before the next request, which uses the same four disks and two
  // more. With no capacity given, an array takes the largest size its disks allow and leaves no
  // room for another.
  ASSERT_EQ(nvl_delete_array(r10, 0), 0);

  p.type = NVL_RAID_0;
  p.member_count = 6;
  // In 0x37 the high nibble 3 is the group size and the low nibble 7 is the block shift that the
  // record reports below. Six members in groups of three make two RAID 5 parts, hence a member
  // count of 2.
  p.block_code = 0x37;
  std::strcpy(p.name, "R50");
  for (int i = 0; i < 6; ++i) p.members[i] = D(static_cast<size_t>(i));
  const uint32_t r50 = nvl_create_array_v2(&p);
  ASSERT_TRUE(NVL_ID_VALID(r50));
  const NvlDeviceInfoV4 a = Info(r50);
  EXPECT_EQ(a.array.member_count, 2);
  EXPECT_EQ(Info(a.array.members[1]).array.raid_type, NVL_RAID_5);
  EXPECT_EQ(a.array.block_shift, 7);
}

TEST_F(DefaultMachine, SpareTakesOverAFailedMemberAndTheRebuildEndsWithItsEvents) {
  const uint32_t id = Create(NVL_RAID_1, {D(0), D(1)}, "Mirror");
  ASSERT_EQ(nvl_add_spare_disk(D(2)), 0);
  EXPECT_TRUE(Info(D(2)).disk.flags & NVL_DISK_SPARE);
  // Reading the events empties the queue. The result is dropped here so that the next call returns
  // just what the disk failure causes, not leftovers of creating the array and adding the spare.
  Events();

  ASSERT_EQ(nvlsim_fail_disk(D(1)), 0);
  const auto events = Events();
  ASSERT_EQ(EventTypes(events), (std::vector<int>{NVL_EVT_DISK_FAILED, NVL_EVT_SPARE_TOOK_OVER, NVL_EVT_REBUILD_STARTED}));
  EXPECT_EQ(events[0].device_id, D(1));
  EXPECT_EQ(events[1].device_id, D(2));
  // The event payload is a byte array, so the array id is copied out with memcpy instead of being
  // read through a cast pointer, which could be misaligned. In this event device_id names the
  // spare and the payload names the array it joined.
  uint32_t array_of_event;
  std::memcpy(&array_of_event, events[1].data, 4);
  EXPECT_EQ(array_of_event, id);
  EXPECT_EQ(events[2].device_id, id);
  EXPECT_EQ(events[2].data[0], 0) << "a rebuild, not an initialisation";

  NvlDeviceInfoV4 a = Info(id);
  // The rebuild began without a command, so both flags are set: the array still needs the rebuild
  // and the task for it is running. The spare has taken the failed disk's slot, index 1.
  EXPECT_EQ(State(id), NVL_ARRAY_NEED_REBUILD | NVL_ARRAY_TASK_RUNNING);
  EXPECT_EQ(a.array.members[1], D(2));
  // A bit mask by member index: bit 1 set, 0x2, marks the second member as the one whose data is
  // not yet valid. It returns to 0 when the rebuild completes.
  EXPECT_EQ(a.array.critical_members, 0x2u);
  EXPECT_EQ(a.array.progress, 0u);
  const NvlDeviceInfoV4 spare = Info(D(2));
  EXPECT_FALSE(spare.disk.flags & NVL_DISK_SPARE);
  EXPECT_TRUE(spare.disk.flags & NVL_DISK_CRITICAL);
  const NvlDeviceInfoV4 failed = Info(D(1));
  EXPECT_TRUE(failed.disk.flags & NVL_DISK_DISABLED);
  EXPECT_EQ(failed.disk.array_ids[0], 0u);

  // Progress counts to 10000. The rebuild takes 600000 units of the manual clock, so 300000 gives
  // 5000. Nothing moves between the steps, which makes exact comparisons possible.
  ASSERT_EQ(nvlsim_advance_clock(300000), 0);  // half the rebuild time of the scenario
  EXPECT_EQ(Info(id).array.progress, 5000u);
  EXPECT_TRUE(Events().empty());
  ASSERT_EQ(nvlsim_advance_clock(300000), 0);
  const auto done = Events();
  ASSERT_EQ(EventTypes(done), std::vector<int>{NVL_EVT_REBUILD_COMPLETED});
  EXPECT_EQ(done[0].device_id, id);
  a = Info(id);
  EXPECT_EQ(State(id), 0u);
  EXPECT_EQ(a.array.critical_members, 0u);
  EXPECT_FALSE(Info(D(2)).disk.flags & NVL_DISK_CRITICAL);
}

// One row of the failure test. The states are compared exactly, flag combinations included, and
// their number decides how many disks are failed; it may be smaller than the number of disks, as
// for RAID 0, where the first failure is already final.
struct FailureCase {
  const char* what;
  uint8_t type;
  std::vector<size_t> disks;
  std::vector<uint32_t> states;  // state after each failure of disks[0], disks[1], ...
};

// The disks fail one after the other in list order and the state is checked after each. All rows
// end in the disabled state, which is why one common check after the loop can demand that a verify
// is refused.
TEST_F(DefaultMachine, FailingDisksTurnArraysCriticalThenDisabled) {
  const std::vector<FailureCase> cases = {
      {"RAID 5", NVL_RAID_5, {2, 3, 4}, {NVL_ARRAY_CRITICAL, NVL_ARRAY_DISABLED}},
      {"RAID 0", NVL_RAID_0, {0, 1}, {NVL_ARRAY_DISABLED}},
      {"JBOD", NVL_RAID_JBOD, {0, 1}, {NVL_ARRAY_DISABLED}},
      {"RAID 1", NVL_RAID_1, {0, 1}, {NVL_ARRAY_CRITICAL, NVL_ARRAY_DISABLED}},
      {"RAID 6", NVL_RAID_6, {0, 1, 2, 3},
       // With two members lost a RAID 6 can neither rebuild nor verify until a disk comes.
       {NVL_ARRAY_CRITICAL | NVL_ARRAY_RAID6_DEGRADED, NVL_ARRAY_CRITICAL, NVL_ARRAY_DISABLED}},
      {"RAID 1/0 (both disks of one pair)", NVL_RAID_1, {0, 1, 2, 3}, {NVL_ARRAY_CRITICAL, NVL_ARRAY_DISABLED}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Failed disks stay failed, so the scenario is loaded afresh for each row. Without the reset,
    // the rows that reuse disks 0 and 1 would be refused at creation.
    ASSERT_EQ(nvlsim_reset(), 0);
    std::vector<uint32_t> members;
    for (size_t i : c.disks) members.push_back(D(i));
    const uint32_t id = Create(c.type, members, "F");
    ASSERT_TRUE(NVL_ID_VALID(id));
    for (size_t k = 0; k < c.states.size(); ++k) {
      ASSERT_EQ(nvlsim_fail_disk(members[k]), 0);
      EXPECT_EQ(State(id), c.states[k]) << "after failure " << k + 1;
    }
    EXPECT_NE(nvl_set_array_state(id, NVL_CMD_START_VERIFY), 0);
  }
}

TEST_F(DefaultMachine, PulledMemberComesBackStaleAndIsRebuiltOrForcedOnline) {
  const uint32_t id = Create(NVL_RAID_1, {D(0), D(1)}, "M");
  // Automatic rebuilding is switched off first, so that the returning disk leaves the array
  // waiting with NEED_REBUILD and no running task. That is the state nvl_online_critical_array is
  // tried on below.
  NvlControllerParameter off;
  std::memset(&off, 0, sizeof off);
  std::strcpy(off.name, "Auto Rebuild");
  off.access = 2;
  off.state = 1;
  off.value = 0;
  ASSERT_EQ(nvl_set_parameter(&off), 0);
  ASSERT_EQ(nvlsim_pull_disk(D(1)), 0);
  EXPECT_EQ(Disks().size(), 7u);
  EXPECT_EQ(State(id), NVL_ARRAY_CRITICAL);
  EXPECT_NE(nvl_get_device_info_v4(D(1), nullptr), 0);
  ASSERT_EQ(nvlsim_insert_disk(D(1)), 0);
  // The disk is back in its array but its data is stale, so the state changes from critical to
  // needing a rebuild. Forcing the array online clears that without copying anything; a second
  // attempt is refused because the state is already normal.
  EXPECT_EQ(State(id), NVL_ARRAY_NEED_REBUILD);
  ASSERT_EQ(nvl_online_critical_array(id), 0);
  EXPECT_EQ(State(id), 0u);
  EXPECT_NE(nvl_online_critical_array(id), 0) << "nothing left to force";
  // The queue is read once at the end, so this list covers the whole test. It also shows that
  // neither a rebuild nor the forced online call produced an event.
  EXPECT_EQ(EventTypes(Events()), (std::vector<int>{NVL_EVT_DISK_UNPLUG_PLUGIN, NVL_EVT_DISK_PLUGGED}));
}

TEST_F(DefaultMachine, AddingADiskToACriticalArrayPreparesTheRebuild) {
  const uint32_t id = Create(NVL_RAID_5, {D(0), D(1), D(2)}, "R5");
  // The refusals come in an order that changes one condition at a time: first a suitable disk on a
  // healthy array, then unsuitable disks on a critical one. The last call combines a critical
  // array with a suitable disk and succeeds.
  EXPECT_NE(nvl_add_disk_to_array(id, D(3)), 0) << "the array is not critical";
  ASSERT_EQ(nvlsim_fail_disk(D(1)), 0);
  EXPECT_NE(nvl_add_disk_to_array(id, D(1)), 0) << "a failed disk";
  EXPECT_NE(nvl_add_disk_to_array(id, D(5)), 0) << "too small (480 GB)";
  ASSERT_EQ(nvl_add_disk_to_array(id, D(3)), 0);
  // Adding the disk just puts it in the free slot, index 1. In contrast to a spare taking over, no
  // task starts; the rebuild waits for the explicit command below.
  EXPECT_EQ(State(id), NVL_ARRAY_NEED_REBUILD);
  EXPECT_EQ(Info(id).array.members[1], D(3));
  Events();
  ASSERT_EQ(nvl_set_array_state(id, NVL_CMD_START_REBUILD), 0);
  EXPECT_EQ(State(id), NVL_ARRAY_NEED_REBUILD | NVL_ARRAY_TASK_RUNNING);
  EXPECT_EQ(EventTypes(Events()), std::vector<int>{NVL_EVT_REBUILD_STARTED});
}

TEST_F(DefaultMachine, BackgroundInitialisationPausesAndResumesWhereItStopped) {
  // The 0 is the capacity and asks for the largest possible. Background initialisation shares the
  // commands, the running flag and the event types with a rebuild; what tells them apart is
  // NEED_INIT in the state and a 1 in the first payload byte.
  const uint32_t id = Create(NVL_RAID_5, {D(0), D(1), D(2)}, "Init", 0, NVL_CREATE_INIT_BACKGROUND);
  EXPECT_EQ(State(id), NVL_ARRAY_NEED_INIT | NVL_ARRAY_TASK_RUNNING);
  auto ev = Events();
  ASSERT_EQ(EventTypes(ev), std::vector<int>{NVL_EVT_REBUILD_STARTED});
  EXPECT_EQ(ev[0].data[0], 1) << "byte 12 marks the background initialisation";
  // The whole initialisation takes 900000 units here, so 450000 is half of it. After the pause
  // another 450000 finishes it, which would not be enough if resuming started again from zero.
  ASSERT_EQ(nvlsim_advance_clock(450000), 0);
  EXPECT_EQ(Info(id).array.progress, 5000u);
  ASSERT_EQ(nvl_set_array_state(id, NVL_CMD_PAUSE_REBUILD), 0);
  EXPECT_EQ(State(id), NVL_ARRAY_NEED_INIT);
  ev = Events();
  // A pause is reported with the aborted event although the progress is kept. Code that follows
  // the events must not take it as a sign that the work is lost.
  ASSERT_EQ(EventTypes(ev), std::vector<int>{NVL_EVT_REBUILD_ABORTED});
  EXPECT_EQ(ev[0].data[0], 1);
  // More than ten times the full duration passes while the task is paused, so progress that still
  // ran on the clock would show clearly.
  ASSERT_EQ(nvlsim_advance_clock(10000000), 0);
  EXPECT_EQ(Info(id).array.progress, 5000u) << "a paused task does not move";
  EXPECT_NE(nvl_set_array_state(id, NVL_CMD_PAUSE_REBUILD), 0);
  ASSERT_EQ(nvl_set_array_state(id, NVL_CMD_START_REBUILD), 0);
  ASSERT_EQ(nvlsim_advance_clock(450000), 0);
  EXPECT_EQ(State(id), 0u);
  ev = Events();
  ASSERT_EQ(EventTypes(ev), (std::vector<int>{NVL_EVT_REBUILD_STARTED, NVL_EVT_REBUILD_COMPLETED}));
  EXPECT_EQ(ev[1].data[0], 1);
}

TEST_F(DefaultMachine, ForegroundInitialisationThenVerifyWithTheirEvents) {
  const uint32_t id = Create(NVL_RAID_1, {D(0), D(1)}, "Fg", 0, NVL_CREATE_INIT_FOREGROUND);
  // Foreground initialisation has a flag of its own and does not set TASK_RUNNING as the
  // background form does. While it runs, a verify is refused.
  EXPECT_EQ(State(id), NVL_ARRAY_NEED_INIT | NVL_ARRAY_FG_INIT);
  EXPECT_NE(nvl_set_array_state(id, NVL_CMD_START_VERIFY), 0) << "no verify while initialising";
  ASSERT_EQ(nvlsim_advance_clock(300000), 0);
  EXPECT_EQ(State(id), 0u);
  ASSERT_EQ(nvl_set_array_state(id, NVL_CMD_START_VERIFY), 0);
  EXPECT_EQ(State(id), NVL_ARRAY_VERIFYING);
  ASSERT_EQ(nvl_set_array_state(id, NVL_CMD_ABORT_VERIFY), 0);
  EXPECT_EQ(State(id), 0u);
  ASSERT_EQ(nvl_set_array_state(id, NVL_CMD_START_VERIFY), 0);
  ASSERT_EQ(nvlsim_advance_clock(600000), 0);
  EXPECT_EQ(State(id), 0u);
  // The events are read for the first time here, so the list covers the array's whole life. The
  // verify refused during initialisation left no trace in it, and the aborted verify has its own
  // start and end before the second one.
  EXPECT_EQ(EventTypes(Events()),
            (std::vector<int>{NVL_EVT_FG_INIT_STARTED, NVL_EVT_FG_INIT_COMPLETED, NVL_EVT_VERIFY_STARTED,
                              NVL_EVT_VERIFY_ABORTED, NVL_EVT_VERIFY_STARTED, NVL_EVT_VERIFY_COMPLETED}));
  EXPECT_NE(nvl_set_array_state(id, 3), 0) << "unknown command";
  EXPECT_NE(nvl_set_array_state(id, NVL_CMD_PAUSE_FG_INIT), 0) << "nothing to pause";
}

TEST_F(DefaultMachine, ExpansionRunsInTheBackgroundAndTheSourceTakesTheNewShape) {
  const uint32_t src = Create(NVL_RAID_0, {D(0), D(1)}, "Grow");
  const uint64_t old_capacity = Info(src).capacity;
  // Two rules for a target are tried before a valid one. Disks 0 and 4 leave out the source's disk
  // 1, and a 10 GB target is smaller than the source's current capacity. Both return id 0, and the
  // source stays usable for the next attempt.
  NvlCreateArrayParamsV3 missing = Request(NVL_RAID_0, {D(0), D(4)}, "Grow");
  EXPECT_EQ(nvl_create_transform_v2(src, &missing), 0u) << "the target must keep every source disk";
  NvlCreateArrayParamsV3 small = Request(NVL_RAID_0, {D(0), D(1), D(4)}, "Grow", 10 * kGb);
  EXPECT_EQ(nvl_create_transform_v2(src, &small), 0u) << "the target may not shrink";

  NvlCreateArrayParamsV3 p = Request(NVL_RAID_0, {D(0), D(1), D(4)}, "Grow");
  const uint32_t tgt = nvl_create_transform_v2(src, &p);
  ASSERT_TRUE(NVL_ID_VALID(tgt));
  EXPECT_EQ(Arrays(), std::vector<uint32_t>{src}) << "a target is reached through its source";
  EXPECT_EQ(State(src), NVL_ARRAY_NEED_MIGRATE);
  NvlDeviceInfoV4 s = Info(src), t = Info(tgt);
  // Both records carry the same pair of ids, so either end leads to the other. The source names
  // itself as transform_source, which tells a reader which of the two it is holding.
  EXPECT_EQ(s.array.transform_source, src);
  EXPECT_EQ(s.array.transform_target, tgt);
  EXPECT_EQ(t.array.transform_source, src);
  EXPECT_EQ(t.array.transform_target, tgt);
  EXPECT_EQ(nvl_delete_array(src, 0), 0) << "a pending transformation goes with its source";
  EXPECT_NE(nvl_get_device_info_v4(tgt, &t), 0);

  // The first source was deleted together with its pending target, which frees the disks. A second
  // pair is built from the same disks to run the transformation through to its end.
  const uint32_t src2 = Create(NVL_RAID_0, {D(0), D(1)}, "Grow2");
  p = Request(NVL_RAID_0, {D(0), D(1), D(4)}, "Grow2");
  const uint32_t tgt2 = nvl_create_transform_v2(src2, &p);
  ASSERT_TRUE(NVL_ID_VALID(tgt2));
  Events();
  ASSERT_EQ(nvl_set_array_state(src2, NVL_CMD_START_TRANSFORM), 0);
  EXPECT_EQ(State(src2), NVL_ARRAY_EXPANDING);
  // The transformation takes 1200000 units, so this step reaches 5000 of 10000. It is counted in
  // transform_progress, separately from the progress of rebuilds and initialisations.
  ASSERT_EQ(nvlsim_advance_clock(600000), 0);
  EXPECT_EQ(Info(src2).array.transform_progress, 5000u);
  EXPECT_NE(nvl_delete_array(src2, 0), 0) << "not while the data moves";
  ASSERT_EQ(nvlsim_advance_clock(600000), 0);
  const auto ev = Events();
  ASSERT_EQ(EventTypes(ev), (std::vector<int>{NVL_EVT_TRANSFORM_STARTED, NVL_EVT_TRANSFORM_COMPLETED}));
  EXPECT_EQ(ev[1].device_id, src2);
  // At the end the source keeps its id and takes over the target's three members and larger
  // capacity. The target's id stops being valid, and the added disk names the source as its array.
  s = Info(src2);
  EXPECT_EQ(State(src2), 0u);
  EXPECT_EQ(s.array.member_count, 3);
  EXPECT_GT(s.capacity, old_capacity);
  EXPECT_EQ(s.array.transform_target, 0u);
  EXPECT_EQ(Info(D(4)).disk.array_ids[0], src2);
  EXPECT_NE(nvl_get_device_info_v4(tgt2, &t), 0);
}

TEST_F(DefaultMachine, RenameCachePolicySparesAndDiskSettings) {
  const uint32_t a = Create(NVL_RAID_1, {D(0), D(1)}, "One");
  const uint32_t b = Create(NVL_RAID_1, {D(2), D(3)}, "Two");
  NvlArrayInfoUpdate u;
  std::memset(&u, 0, sizeof u);
  // The mask says which fields of the record are to be applied. The valid name "Uno" is refused
  // with an empty mask and accepted once the name bit is set, so filling in a field is not enough
  // by itself.
  u.mask = NVL_UPDATE_NAME;
  std::strcpy(u.name, "Two");
  EXPECT_NE(nvl_set_array_info(a, &u), 0) << "name of another array";
  std::strcpy(u.name, "bad name");
  EXPECT_NE(nvl_set_array_info(a, &u), 0);
  std::strcpy(u.name, "Uno");
  u.mask = 0;
  EXPECT_NE(nvl_set_array_info(a, &u), 0) << "nothing to change";
  u.mask = NVL_UPDATE_NAME;
  ASSERT_EQ(nvl_set_array_info(a, &u), 0);
  EXPECT_STREQ(std::string(Info(a).array.name, 16).c_str(), "Uno");

  // The first three values are a fixed head that the driver checks before the policy. The record
  // {1, 1, 1, 1} below differs in that head and is refused, as is a correct head with the unknown
  // policy 3.
  NvlVdevSettings v = {1, 2, 1, NVL_CACHE_WRITE_BACK};
  ASSERT_EQ(nvl_set_vdev_info(b, &v), 0);
  EXPECT_EQ(Info(b).cache_policy, NVL_CACHE_WRITE_BACK);
  v.policy = 3;
  EXPECT_NE(nvl_set_vdev_info(b, &v), 0);
  v = {1, 1, 1, 1};
  EXPECT_NE(nvl_set_vdev_info(b, &v), 0) << "wrong record head";

  // The spare rules in sequence: a disk that is no spare cannot be removed as one, a disk filled
  // by an array cannot become one, and adding the same spare twice is refused. Disk 4 ends the
  // sequence free again for the settings below.
  EXPECT_NE(nvl_remove_spare_disk(D(4)), 0) << "not a spare";
  EXPECT_NE(nvl_add_spare_disk(D(0)), 0) << "its whole space is in an array";
  ASSERT_EQ(nvl_add_spare_disk(D(4)), 0);
  EXPECT_NE(nvl_add_spare_disk(D(4)), 0);
  ASSERT_EQ(nvl_remove_spare_disk(D(4)), 0);

  NvlDeviceSettings s;
  std::memset(&s, 0, sizeof s);
  s.mask = NVL_SET_WRITE_CACHE;
  s.write_cache = 1;
  ASSERT_EQ(nvl_set_device_info_v2(D(4), &s), 0);
  EXPECT_TRUE(Info(D(4)).disk.features & NVL_FEAT_WRITE_CACHE_ON);
  s.mask = NVL_SET_NCQ;
  EXPECT_NE(nvl_set_device_info_v2(D(6), &s), 0) << "the SAS disk has no NCQ";
  s.mask = 0x1;
  EXPECT_NE(nvl_set_device_info_v2(D(4), &s), 0) << "unknown switch";
}

TEST_F(DefaultMachine, SafeRemovalQuestionsRemovalAndRescan) {
  const uint32_t a = Create(NVL_RAID_1, {D(0), D(1)}, "Out");
  // A positive answer is the position, counted from 1, of the id that stands in the way. With a
  // count of 1 just disk 4 is looked at and the answer is 0; with 2 the array member is reached
  // and the answer is 2. Bad input gives a negative value.
  uint32_t ids[] = {D(4), D(0)};
  EXPECT_EQ(nvl_query_remove(1, ids), 0);
  EXPECT_EQ(nvl_query_remove(2, ids), 2) << "the second id is an array member";
  uint32_t unknown[] = {0x7777};
  EXPECT_LT(nvl_query_remove(1, unknown), 0);
  EXPECT_LT(nvl_query_remove(1, nullptr), 0);
  ASSERT_EQ(nvlsim_set_in_use(a, 1), 0);
  uint32_t arr[] = {a};
  // The count sits in the low bits and flags above it: 0x101 is one id plus the 0x100 flag, with
  // which nvl_remove_devices tests but does not remove. An array in use blocks both the question
  // and the removal.
  EXPECT_EQ(nvl_query_remove(0x101, arr), 1);
  EXPECT_EQ(nvl_remove_devices(1, arr), 1);
  ASSERT_EQ(nvlsim_set_in_use(a, 0), 0);
  EXPECT_EQ(nvl_remove_devices(0x101, arr), 0);
  EXPECT_EQ(Arrays().size(), 1u) << "a test removes nothing";
  ASSERT_EQ(nvl_remove_devices(1, arr), 0);
  EXPECT_TRUE(Arrays().empty());
  // Eight disks less the array's two leave six, and removing free disk 4 leaves five. The rescan
  // finds all eight again and the array under its former id, so a removal does not destroy the
  // array.
  EXPECT_EQ(Disks().size(), 6u) << "its member disks went with it";
  uint32_t free_disk[] = {D(4)};
  ASSERT_EQ(nvl_remove_devices(0x10001, free_disk), 0);
  EXPECT_EQ(Disks().size(), 5u);
  ASSERT_EQ(nvl_rescan_devices(0), 0);
  EXPECT_EQ(Disks().size(), 8u);
  EXPECT_EQ(Arrays(), std::vector<uint32_t>{a});
}

TEST_F(DefaultMachine, ParametersByNamePerController) {
  struct Case {
    const char* name;
    uint8_t value;
  };
  for (const Case& c : {Case{"Audible Alarm", 1}, Case{"Rebuild Priority", 50}, Case{"Spindown Idle Disk (minutes)", 0},
                        Case{"Auto Rebuild", 1}, Case{"Continue Rebuilding on Error", 0},
                        Case{"Report Critical RAID to OS", 0}}) {
    SCOPED_TRACE(c.name);
    NvlControllerParameter p;
    std::memset(&p, 0, sizeof p);
    std::strcpy(p.name, c.name);
    p.state = 1;
    ASSERT_EQ(nvl_get_parameter(&p), 0);
    EXPECT_EQ(p.value, c.value);
    EXPECT_EQ(p.state, 1);
  }
  NvlControllerParameter p;
  std::memset(&p, 0, sizeof p);
  std::strcpy(p.name, "Spindown Idle Disk (minutes)");
  p.access = 2;
  p.state = 1;
  p.value = 30;
  // Writes use access 2, while the reads above leave access at 0. The range is checked before
  // anything is stored: after the refused 250 the value read back is still 30.
  ASSERT_EQ(nvl_set_parameter(&p), 0);
  p.value = 250;
  EXPECT_NE(nvl_set_parameter(&p), 0) << "out of range";
  // The record is cleared before reading back, so the 30 must come from the driver and cannot be
  // left over from the write.
  std::memset(&p, 0, sizeof p);
  std::strcpy(p.name, "Spindown Idle Disk (minutes)");
  ASSERT_EQ(nvl_get_parameter(&p), 0);
  EXPECT_EQ(p.value, 30);
  p.controller = 1;
  EXPECT_NE(nvl_get_parameter(&p), 0) << "no second controller";
  std::strcpy(p.name, "No Such Thing");
  p.controller = 0;
  EXPECT_NE(nvl_get_parameter(&p), 0);
  // Fills the whole name field without a terminator. The lookup has to stay within the field and
  // fail, not read on into the members behind it.
  std::memset(p.name, 'A', sizeof p.name);
  EXPECT_NE(nvl_get_parameter(&p), 0) << "unterminated name";
}

TEST_F(DefaultMachine, FlashPseudoOffsetsWriteEnableAndReadBack) {
  uint32_t base = 0, end = 0;
  // Two special offsets return addresses instead of flash contents and require a length of exactly
  // 4; a length of 2 is refused further down. Their difference is used below as an ordinary
  // offset, where the last NVL_FLASH_RECOVERY_AREA_SIZE bytes of the 4 MiB begin.
  ASSERT_EQ(nvl_flash_read_buf(0, NVL_FLASH_AREA_BASE, &base, 4), 0);
  ASSERT_EQ(nvl_flash_read_buf(0, NVL_FLASH_AREA_END, &end, 4), 0);
  ASSERT_NE(base, 0u);
  const int area = static_cast<int>(end - base);
  EXPECT_EQ(area, 4 * 1024 * 1024 - NVL_FLASH_RECOVERY_AREA_SIZE);
  std::vector<uint8_t> chunk(1024, 0xA5), back(1024, 0);
  ASSERT_EQ(nvl_flash_read_buf(0, area, back.data(), 1024), 0);
  EXPECT_EQ(back[0], 0xFF) << "erased flash";
  EXPECT_NE(nvl_flash_write_buf(0, area, chunk.data(), 1024), 0) << "writes need the enable";
  // The write enable is set by writing a single byte to another special offset: 15 turns it on, 0
  // turns it off, and other values such as 7 are refused. It is turned off before the data is read
  // back, as reading does not need it.
  const uint8_t on = 15, off = 0, odd = 7;
  EXPECT_NE(nvl_flash_write_buf(0, NVL_FLASH_WRITE_ENABLE, &odd, 1), 0);
  ASSERT_EQ(nvl_flash_write_buf(0, NVL_FLASH_WRITE_ENABLE, &on, 1), 0);
  ASSERT_EQ(nvl_flash_write_buf(0, area + 3000, chunk.data(), 1024), 0);  // across a page boundary
  ASSERT_EQ(nvl_flash_write_buf(0, NVL_FLASH_WRITE_ENABLE, &off, 1), 0);
  ASSERT_EQ(nvl_flash_read_buf(0, area + 3000, back.data(), 1024), 0);
  EXPECT_EQ(back, chunk);
  EXPECT_NE(nvl_flash_write_buf_v2(0, area, chunk.data(), 1024), 0) << "this controller takes the first call";
  // The offset itself is inside the flash, but 1024 bytes from there would end 1014 bytes behind
  // it. The range check has to cover offset plus length.
  EXPECT_NE(nvl_flash_read_buf(0, 4 * 1024 * 1024 - 10, back.data(), 1024), 0) << "past the end";
  EXPECT_NE(nvl_flash_read_buf(0, -4, back.data(), 4), 0);
  EXPECT_NE(nvl_flash_read_buf(0, NVL_FLASH_AREA_BASE, back.data(), 2), 0);
  EXPECT_NE(nvl_flash_read_buf(1, 0, back.data(), 4), 0);
}

TEST_F(DefaultMachine, ConfigurationAreaWritesReachTheMemberDisk) {
  NvlConfigRegAccess a;
  std::memset(&a, 0, sizeof a);
  a.device_id = D(0);
  a.op = 1;
  // Operation 1 writes one 512-byte piece per call. The four pieces at 0, 512, 1024 and 1536 are
  // filled with 0x10 to 0x13, so the file check at the end can tell which piece landed where.
  for (uint16_t off = 0; off < 2048; off += 512) {
    a.offset = off;
    std::memset(a.data, 0x10 + off / 512, 512);
    ASSERT_EQ(nvl_access_config_reg(&a), 0);
  }
  a.offset = 100;
  EXPECT_NE(nvl_access_config_reg(&a), 0);
  a.offset = 2048;
  EXPECT_NE(nvl_access_config_reg(&a), 0);
  a.offset = 0;
  // Operation 4 works in two steps: sub 0 stages all 2048 bytes and sub 1 commits them. Committing
  // first is refused, and the direct writes made above do not count as staged data.
  a.op = 4;
  a.sub = 1;
  EXPECT_NE(nvl_access_config_reg(&a), 0) << "nothing staged to commit";
  a.sub = 0;
  std::memset(a.data, 0x77, 2048);
  a.device_id = D(1);
  ASSERT_EQ(nvl_access_config_reg(&a), 0);
  a.sub = 1;
  ASSERT_EQ(nvl_access_config_reg(&a), 0);
  a.op = 9;
  EXPECT_NE(nvl_access_config_reg(&a), 0);
  a.device_id = 0x7777;
  a.op = 1;
  EXPECT_NE(nvl_access_config_reg(&a), 0);

  // Each area is kept in a file of its own in the state folder.
  auto area = [&](uint32_t id) {
    // The file is named after the device id in hexadecimal. If it does not exist the stream yields
    // an empty string, so a missing file shows up as a wrong size and needs no separate check.
    char name[32];
    std::snprintf(name, sizeof name, "/state/config/0x%x.bin", id);
    std::ifstream in(dir_ + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const std::string c0 = area(D(0)), c1 = area(D(1));
  // The size must be asserted before the bytes are indexed, because position 1536 would lie
  // outside a shorter string. That byte is the first of the fourth piece and so holds 0x13.
  ASSERT_EQ(c0.size(), 2048u);
  EXPECT_EQ(c0[0], 0x10);
  EXPECT_EQ(c0[1536], 0x13);
  EXPECT_EQ(c1, std::string(2048, '\x77'));
}

TEST_F(DefaultMachine, BadArgumentsFailCleanly) {
  NvlDeviceInfoV4 info;
  std::memset(&info, 0, sizeof info);
  info.size = 400;
  EXPECT_NE(nvl_get_device_info_v4(D(0), &info), 0) << "wrong size field";
  info.size = sizeof info;
  EXPECT_NE(nvl_get_device_info_v4(0, &info), 0);
  EXPECT_NE(nvl_get_device_info_v4(0xFFFFFFFFu, &info), 0);
  EXPECT_NE(nvl_get_device_info_v4(0x7777, &info), 0);
  EXPECT_NE(nvl_get_device_info_v4(D(0), nullptr), 0);
  EXPECT_LT(nvl_get_physical_devices(nullptr, 8), 0);
  // The array is filled with a marker so that stray writes show. A capacity of 0 returns 0 and
  // leaves the first entry alone; a capacity of 3 on a machine with eight disks returns 3 and
  // leaves the fourth entry alone.
  uint32_t ids[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  EXPECT_LT(nvl_get_physical_devices(ids, -1), 0);
  EXPECT_EQ(nvl_get_physical_devices(ids, 0), 0);
  EXPECT_EQ(ids[0], 0xAAu);
  EXPECT_EQ(nvl_get_physical_devices(ids, 3), 3) << "never more than the capacity";
  EXPECT_EQ(ids[3], 0xAAu);
  EXPECT_NE(nvl_get_controller_info_v2(0, nullptr), 0);
  EXPECT_NE(nvl_get_controller_info_v2(-1, reinterpret_cast<NvlControllerInfoV2*>(&info)), 0);
  NvlChannelInfoV2 ch;
  // The controller has 8 channels, numbered 0 to 7, so 8 is the first invalid one. Channel 7 holds
  // a single disk, and the id 0 after it marks the end of the list.
  EXPECT_NE(nvl_get_channel_info_v2(0, 8, &ch), 0);
  ASSERT_EQ(nvl_get_channel_info_v2(0, 7, &ch), 0);
  EXPECT_EQ(ch.device_ids[0], D(7));
  EXPECT_EQ(ch.device_ids[1], 0u);
  EXPECT_NE(nvl_get_event(nullptr), 0);
  EXPECT_EQ(nvl_create_array_v3(nullptr), 0u);
  EXPECT_EQ(nvl_create_array_v2(nullptr), 0u);
  EXPECT_EQ(nvl_create_array(nullptr), 0u);
  EXPECT_NE(nvl_set_array_info(0x10000, nullptr), 0);
  EXPECT_NE(nvl_init_disks(1, nullptr), 0);
  EXPECT_NE(nvl_init_disks(0, ids), 0);
  EXPECT_NE(nvl_access_config_reg(nullptr), 0);
  EXPECT_NE(nvl_flash_read_buf(0, 0, nullptr, 4), 0);
  EXPECT_NE(nvl_get_driver_name(nullptr, nullptr, 32), 0);
  // Unescaped, the accepted path is \\.\scsi0: with the colon at the end. The three refusals each
  // spoil one part: the colon, the port, the mode. The last call shows that the letters' case does
  // not matter and leaves the device open for the checks that follow.
  EXPECT_NE(nvl_dev_init("\\\\.\\scsi0", 1), 0) << "no colon";
  EXPECT_NE(nvl_dev_init("\\\\.\\scsi5:", 1), 0) << "no such port";
  EXPECT_NE(nvl_dev_init("\\\\.\\scsi0:", 3), 0) << "unknown mode";
  EXPECT_EQ(nvl_dev_init("\\\\.\\SCSI0:", 0), 0);
  uint64_t cap = 0;
  NvlCreateArrayParamsV3 p = Request(NVL_RAID_0, {D(0)}, "x");
  EXPECT_NE(nvl_calc_max_array_capacity_v2(0, &p, nullptr), 0);
  EXPECT_NE(nvl_calc_max_array_capacity_v2(0x7777, &p, &cap), 0) << "unknown source array";
}

TEST_F(DefaultMachine, WithoutAnOpenDeviceEverythingFails) {
  ASSERT_EQ(nvl_dev_deinit(), 0);
  // Without an open device the version is 0, while a lost driver gives 0xFFFFFFFF, as the next
  // test shows. Callers can tell the two conditions apart by this value.
  EXPECT_EQ(nvl_get_version(0), 0u);
  EXPECT_LT(nvl_get_controller_count(0), 0);
  uint32_t ids[8];
  EXPECT_LT(nvl_get_physical_devices(ids, 8), 0);
  char name[32];
  EXPECT_EQ(nvl_get_driver_name(nullptr, name, sizeof name), 0) << "the first present driver";
}

TEST_F(DefaultMachine, LostDriverAndInjectedFailures) {
  // An index of -1 is accepted for losing and restoring the driver, while 3 names no driver and is
  // refused. After the restore the ids can be read again at once, without another nvl_dev_init.
  ASSERT_EQ(nvlsim_lose_driver(-1), 0);
  EXPECT_EQ(nvl_get_version(0), 0xFFFFFFFFu);
  char name[32];
  EXPECT_LT(nvl_get_driver_name(nullptr, name, sizeof name), 0);
  uint32_t ids[8];
  EXPECT_LT(nvl_get_physical_devices(ids, 8), 0);
  EXPECT_NE(nvl_dev_init(nullptr, 1), 0);
  ASSERT_EQ(nvlsim_restore_driver(-1), 0);
  EXPECT_EQ(nvl_get_physical_devices(ids, 8), 8);
  EXPECT_NE(nvlsim_lose_driver(3), 0);

  // The second argument is the number of calls that fail. Two calls return an error and the third
  // works again, so an injected failure wears off by itself.
  ASSERT_EQ(nvlsim_fail_call("nvl_get_physical_devices", 2), 0);
  EXPECT_LT(nvl_get_physical_devices(ids, 8), 0);
  EXPECT_LT(nvl_get_physical_devices(ids, 8), 0);
  EXPECT_EQ(nvl_get_physical_devices(ids, 8), 8);
  ASSERT_EQ(nvlsim_fail_call("nvl_create_array_v3", 1), 0);
  EXPECT_EQ(Create(NVL_RAID_0, {D(0), D(1)}, "Once"), 0u);
  EXPECT_TRUE(Arrays().empty()) << "an injected failure creates nothing";
  // The same name and disks are used again on purpose. Had the failed call left an array behind,
  // the name would be in use and this creation would be refused.
  EXPECT_TRUE(NVL_ID_VALID(Create(NVL_RAID_0, {D(0), D(1)}, "Once")));
  EXPECT_NE(nvlsim_fail_call("no_such_call", 1), 0);
  EXPECT_NE(std::string(nvlsim_last_error()).find("no_such_call"), std::string::npos);
}

TEST_F(DefaultMachine, EventsComeOutOldestFirstAndTheQueueEnds) {
  // Neither disk belongs to an array, so each action yields exactly one event. The sequence
  // numbers rise with the order of the actions, and the third read fails because the queue is
  // empty.
  ASSERT_EQ(nvlsim_fail_disk(D(0)), 0);
  ASSERT_EQ(nvlsim_pull_disk(D(1)), 0);
  NvlDriverEvent e;
  ASSERT_EQ(nvl_get_event(&e), 0);
  EXPECT_EQ(e.type, NVL_EVT_DISK_FAILED);
  EXPECT_EQ(e.device_id, D(0));
  const uint32_t first = e.sequence;
  ASSERT_EQ(nvl_get_event(&e), 0);
  EXPECT_EQ(e.type, NVL_EVT_DISK_UNPLUG_PLUGIN);
  EXPECT_GT(e.sequence, first);
  EXPECT_NE(nvl_get_event(&e), 0);
}

TEST_F(DefaultMachine, StatePersistsAndIsSharedWithAnotherProcess) {
  const uint32_t id = Create(NVL_RAID_1, {D(0), D(1)}, "Kept");
  ASSERT_TRUE(NVL_ID_VALID(id));
  // A second process sees the array ...
  std::string out;
  ASSERT_EQ(RunProgram({nvltest::NvlsimPath(), "show"}, &out), 0);
  EXPECT_NE(out.find("\"Kept\""), std::string::npos) << out;
  // ... and what it changes is seen here at the next call.
  ASSERT_EQ(RunProgram({nvltest::NvlsimPath(), "fail-disk", "ZB1A0002"}), 0);
  // The tool was given the serial in its readable form, ZB1A0002, which is disk 1. Nothing is
  // reopened here: the next call in this process already returns what the other process changed.
  EXPECT_TRUE(Info(D(1)).disk.flags & NVL_DISK_DISABLED);
  EXPECT_EQ(State(id), NVL_ARRAY_CRITICAL);
  // Ids stay what they were after the device is opened again.
  nvl_dev_deinit();
  ASSERT_EQ(nvl_dev_init("\\\\.\\scsi0:", 1), 0);
  EXPECT_EQ(Arrays(), std::vector<uint32_t>{id});
  EXPECT_EQ(Disks(), disks_);
}

TEST_F(DefaultMachine, TwoProcessesChangingTheMachineLoseNothing) {
  // A child creates arrays while this process creates others: every array survives. (A disk holds
  // at most eight arrays, so each side spreads its arrays over two disks.)
  const pid_t pid = fork();
  // A failed fork must end the test here, because the code below treats a result other than 0 as a
  // child to wait for.
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int bad = 0;
    // Ten arrays alternate between two disks, five on each, which stays below the limit of eight.
    // The parent does the same on disks 2 and 3. The prefixes C and P keep the names apart, since
    // a name already in use would be refused.
    for (int i = 0; i < 10; ++i) {
      const std::string name = "C" + std::to_string(i);
      if (!NVL_ID_VALID(Create(NVL_RAID_0, {D(4 + i % 2)}, name.c_str(), 10 * kGb))) ++bad;
    }
    // _exit ends the child without running destructors or exit handlers, so it neither cleans up
    // the fixture the parent still uses nor reports test results of its own. The exit status
    // carries the number of failed creations, at most 10.
    _exit(bad);
  }
  int made = 0;
  for (int i = 0; i < 10; ++i) {
    const std::string name = "P" + std::to_string(i);
    if (NVL_ID_VALID(Create(NVL_RAID_0, {D(2 + i % 2)}, name.c_str(), 10 * kGb))) ++made;
  }
  int status = 0;
  // The arrays may be counted only after the child has ended; otherwise some of its ten could
  // still be missing from the total of 20.
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(made, 10);
  EXPECT_EQ(Arrays().size(), 20u);
}

TEST_F(DefaultMachine, AnUnreadableStateFileIsReportedAndReplacedByTheScenario) {
  ASSERT_TRUE(NVL_ID_VALID(Create(NVL_RAID_0, {D(0), D(1)}, "Lost")));
  const std::string path = dir_ + "/state/state.json";
  {
    std::ofstream bad(path + ".new");
    bad << "{\"format\": 1, \"disks\": [";
  }
  // The broken text is written to a second file and then renamed over the real one. The state file
  // is thus replaced as a whole, as a driver process reading at that moment would see it.
  ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
  // Standard error is captured just around Disks(), the first call after the file was replaced and
  // therefore the one that has to read it and report the path. The unreadable file is kept beside
  // the new state with the ending .bad.
  testing::internal::CaptureStderr();
  const auto disks = Disks();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(path), std::string::npos) << err;
  EXPECT_EQ(disks.size(), 8u);
  EXPECT_TRUE(Arrays().empty()) << "the scenario's initial state, nothing half read";
  EXPECT_TRUE(std::filesystem::exists(path + ".bad"));
}

TEST_F(DefaultMachine, InitialisingDisksRefusesMembersAndSpares) {
  const uint32_t a = Create(NVL_RAID_1, {D(0), D(1)}, "M");
  ASSERT_TRUE(NVL_ID_VALID(a));
  ASSERT_EQ(nvl_add_spare_disk(D(5)), 0);
  // The free disk stands first and the array member second, and the call as a whole must fail. One
  // unsuitable id is enough to refuse the list.
  uint32_t member[] = {D(3), D(0)};
  EXPECT_NE(nvl_init_disks(2, member), 0);
  uint32_t spare[] = {D(5)};
  EXPECT_NE(nvl_init_disks(1, spare), 0);
  uint32_t free_disks[] = {D(3), D(4)};
  EXPECT_EQ(nvl_init_disks(2, free_disks), 0);
}

// ---- the scenario with arrays in every state ----

class ArrayStates : public SimTest {
 protected:
  const char* Scenario() const override { return "array-states.json"; }
  // Finds an array by name, with strnlen bounding the length because a 16-character name has no
  // terminator. A missing name is recorded as a failure but does not stop the test; the caller
  // goes on with id 0.
  uint32_t ByName(const std::string& name) {
    for (uint32_t id : Arrays())
      if (std::string(Info(id).array.name, strnlen(Info(id).array.name, 16)) == name) return id;
    ADD_FAILURE() << "no array " << name;
    return 0;
  }
};

TEST_F(ArrayStates, EveryStateIsThere) {
  struct Case {
    const char* name;
    uint32_t state;
    uint32_t progress;
  };
  const Case cases[] = {
      {"Normal_R1", 0, 0},
      {"Critical_R5", NVL_ARRAY_CRITICAL, 0},
      {"Rebuild_R1", NVL_ARRAY_NEED_REBUILD | NVL_ARRAY_TASK_RUNNING, 3000},
      {"Verify_R5", NVL_ARRAY_VERIFYING, 2000},
      {"Init_R6", NVL_ARRAY_NEED_INIT | NVL_ARRAY_TASK_RUNNING, 1000},
      {"Expand_R0", NVL_ARRAY_EXPANDING, 0},
      {"Disabled_R0", NVL_ARRAY_DISABLED, 0},
      {"R10", 0, 0},
      {"R50", 0, 0},
  };
  // Comparing the counts makes the table complete: together with the lookup by name it shows that
  // the scenario holds these nine arrays and no others.
  EXPECT_EQ(Arrays().size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t id = ByName(c.name);
    const NvlDeviceInfoV4 a = Info(id);
    // The recovery flag is set on all of these arrays and is checked separately, so it is masked
    // out before the exact comparison of the remaining state.
    EXPECT_EQ(a.array.state & ~NVL_ARRAY_HAS_RECOVERY, c.state);
    EXPECT_TRUE(a.array.state & NVL_ARRAY_HAS_RECOVERY);
    EXPECT_EQ(a.array.progress, c.progress);
  }
  // The expansion's progress is in a field of its own, which is why the table lists 0 for
  // Expand_R0. In the masks below, 0x4 is bit 2, the third member, and 0x2 is bit 1, the second.
  EXPECT_EQ(Info(ByName("Expand_R0")).array.transform_progress, 500u);
  const NvlDeviceInfoV4 r10 = Info(ByName("R10"));
  EXPECT_EQ(Info(r10.array.members[0]).array.raid_type, NVL_RAID_1);
  const NvlDeviceInfoV4 r50 = Info(ByName("R50"));
  EXPECT_EQ(Info(r50.array.members[0]).array.raid_type, NVL_RAID_5);
  EXPECT_EQ(Info(ByName("Critical_R5")).array.critical_members, 0x4u);
  EXPECT_EQ(Info(ByName("Rebuild_R1")).array.critical_members, 0x2u);
  // The flags of the free disks of the scenario.
  int spares = 0, uninitialized = 0, legacy = 0;
  for (uint32_t d : Disks()) {
    const uint32_t f = Info(d).disk.flags;
    spares += (f & NVL_DISK_SPARE) ? 1 : 0;
    uninitialized += (f & NVL_DISK_UNINITIALIZED) ? 1 : 0;
    legacy += (f & NVL_DISK_LEGACY) ? 1 : 0;
  }
  EXPECT_EQ(spares, 1);
  EXPECT_EQ(uninitialized, 1);
  EXPECT_EQ(legacy, 1);
}

TEST_F(ArrayStates, TheManualClockKeepsTheStatesUntilStepped) {
  const uint32_t id = ByName("Rebuild_R1");
  EXPECT_EQ(Info(id).array.progress, 3000u);
  // A tenth of the rebuild adds 1000 to the 3000 already done. The remaining 6000 need 360000
  // units, so the next step of 600000 goes past the end and must simply leave the array finished.
  ASSERT_EQ(nvlsim_advance_clock(60000), 0);  // a tenth of the rebuild
  EXPECT_EQ(Info(id).array.progress, 4000u);
  ASSERT_EQ(nvlsim_advance_clock(600000), 0);
  EXPECT_EQ(Info(id).array.state & ~NVL_ARRAY_HAS_RECOVERY, 0u);
  const uint32_t disabled = ByName("Disabled_R0");
  EXPECT_NE(nvl_reenable_array(disabled), 0) << "a member is still failed";
}

}  // namespace

namespace {

// Runs fn in a forked child (its own process, so its own lock on the state folder); true when the
// child ended with fn's success.
template <class F>
bool InChildProcess(F fn) {
  // The child works on a copy of the parent's memory, so nothing fn stores in variables comes
  // back; just the exit status does. A failed fork gives a negative pid, which makes the result
  // false without waiting.
  const pid_t pid = fork();
  if (pid == 0) _exit(fn() ? 0 : 1);
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TEST_F(DefaultMachine, TheChangeStampMovesWithEveryChangeOfAnyProcessAndOnlyThen) {
  uint64_t before = 0, after = 0;
  ASSERT_EQ(nvl_get_change_stamp(&before), 0);
  (void)Info(D(0));
  (void)Arrays();
  ASSERT_EQ(nvl_get_change_stamp(&after), 0);
  EXPECT_EQ(after, before) << "reads change nothing";

  const uint32_t id = Create(NVL_RAID_1, {D(0), D(1)}, "Mirror");
  ASSERT_TRUE(NVL_ID_VALID(id));
  ASSERT_EQ(nvl_get_change_stamp(&after), 0);
  EXPECT_NE(after, before) << "a change made by this process";

  // The last stamp becomes the new baseline, so each step shows its own change. Stamps are
  // compared for being equal or different; the tests do not rely on them growing.
  before = after;
  ASSERT_TRUE(InChildProcess([&] { return nvlsim_fail_disk(D(1)) == 0; }));
  ASSERT_EQ(nvl_get_change_stamp(&after), 0);
  EXPECT_NE(after, before) << "a disk failed in another process";
  EXPECT_EQ(State(id), NVL_ARRAY_CRITICAL) << "and this process reads the new state";

  before = after;
  ASSERT_EQ(nvl_dev_init(nullptr, 1), 0);
  ASSERT_EQ(nvl_get_change_stamp(&after), 0);
  EXPECT_NE(after, before) << "the device was opened again";

  // A rebuild moves with the clock: on the manual clock only when it is advanced (a change), on
  // the wall clock with time alone, which the stamp's answer tells.
  ASSERT_EQ(nvl_add_disk_to_array(id, D(2)), 0);
  ASSERT_EQ(nvl_set_array_state(id, NVL_CMD_START_REBUILD), 0);
  ASSERT_EQ(nvl_get_change_stamp(&before), 0);
  ASSERT_EQ(nvlsim_advance_clock(1000), 0);
  ASSERT_EQ(nvl_get_change_stamp(&after), 0);
  EXPECT_NE(after, before);
  // The variable is set before the reset, which loads the machine anew with the wall clock. The
  // reset also removes the earlier array and failure, so the same disks can be used again.
  setenv("NVLIO_CLOCK", "real", 1);
  ASSERT_EQ(nvlsim_reset(), 0);
  const uint32_t wall = Create(NVL_RAID_1, {D(0), D(1)}, "Wall");
  ASSERT_EQ(nvlsim_fail_disk(D(1)), 0);
  ASSERT_EQ(nvl_add_disk_to_array(wall, D(2)), 0);
  ASSERT_EQ(nvl_set_array_state(wall, NVL_CMD_START_REBUILD), 0);
  // The return value carries information beside the stamp: 0 means an unchanged stamp can be
  // relied on, 1 that a running task changes the answers with time even if the stamp stays the
  // same, and -1 that no device is open.
  EXPECT_EQ(nvl_get_change_stamp(&after), 1) << "answers move with time";
  // The environment belongs to the whole test process, so the manual clock is put back for
  // whatever runs after this test.
  setenv("NVLIO_CLOCK", "manual", 1);

  ASSERT_EQ(nvl_dev_deinit(), 0);
  EXPECT_EQ(nvl_get_change_stamp(&after), -1) << "no open device";
}
