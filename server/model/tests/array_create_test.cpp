// Array creation through the RAID system root against the simulated driver: every level, the
// refusals with their texts (and nothing sent to the driver), the driver failing the call, the
// capacity negotiation, both record generations, default names and the name rules.
#include <gtest/gtest.h>

#include "server/model/array_naming.h"
#include "server/model/array_recovery.h"
#include "server/model/tests/array_ops_fixture.h"
#include "server/model/tests/raid_system_test_access.h"

namespace zb {

namespace {

using model_test::ArraySpec;
using model_test::ScenarioText;
using ops_test::ConfigArea;
using ops_test::OpsTest;
using ops_test::RecordV2;
using ops_test::RecordV3;

// The initializer runs during static initialization, before gtest runs a test. The constant exists
// only to trigger that call, so its value is not read here.
const bool kEnvironment = model_test::RegisterFolderEnvironment();

class Create : public OpsTest {};

// One row of the level table. The type code is not the RAID level: 3 means RAID 5 and 5 means RAID
// 3. Entries in disks count from 0 while the port numbers in ports count from 1, so disk 4 is
// reported as "Port 5".
struct LevelCase {
  uint8_t type;
  std::vector<int> disks;
  uint8_t group;  // RAID 5 group size of a RAID 5/0
  const char* levelText;
  const char* ports;
};

TEST_F(Create, EveryLevelOfTheTypeTable) {
  const LevelCase cases[] = {
      {1, {0, 1}, 0, "RAID 0", "Port 1; Port 2"},
      {2, {0, 1}, 0, "RAID 1", "Port 1; Port 2"},
      {3, {0, 1, 2}, 0, "RAID 5", "Port 1; Port 2; Port 3"},
      {4, {0, 1, 2, 3}, 0, "RAID 6", "Port 1; Port 2; Port 3; Port 4"},
      {5, {0, 1, 2}, 0, "RAID 3", "Port 1; Port 2; Port 3"},
      {7, {0, 1, 4}, 0, "JBOD", "Port 1; Port 2; Port 5"},
      {8, {0, 1, 2, 3}, 0, "RAID 1/0", "Port 1; Port 2; Port 3; Port 4"},
      {10, {0, 1, 2, 3, 6, 7}, 3, "RAID 5/0", "Port 1; Port 2; Port 3; Port 4; Port 7; Port 8"},
  };
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(c.levelText);
    // The cases share disks 0 and 1 and the name 'Data', so each needs a fresh scenario. Without
    // it the second case would be refused for its duplicate name.
    Load("");
    std::vector<uint32_t> members;
    for (int d : c.disks) members.push_back(Disk(d));
    NvlCreateArrayParamsV3 p = RecordV3(c.type, members, "Data");
    p.r5_group = c.group;
    const uint32_t id = Root().CreateArrayV3(&p, false);
    // A fatal assertion returns from the whole test, so the remaining levels are not run either.
    // It has to come before the lookup below, which needs a valid id.
    ASSERT_NE(id, 0u) << Root().GetResultText();
    const std::string expected =
        std::string(c.levelText) + " Array 'Data' has been created successfully (" + c.ports + ").";
    EXPECT_EQ(Root().GetResultText(), expected);
    RaidArray* array = Root().FindArray(id);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->levelText, c.levelText);
    // A success posts an event of type 'I' whose text equals the result text.
    // DriverFailureNamesTheRequestedLevel checks the 'E' counterpart.
    const ops_test::Posted last = LastPosted();
    EXPECT_EQ(last.type, 'I');
    EXPECT_EQ(last.controller, 1);
    EXPECT_EQ(last.text, expected);
  }
}

// The record without the V3 suffix goes through CreateArray and is used with the two earlier
// driver generations. The generation is asserted first, because the version string alone decides
// which path the root takes.
TEST_F(Create, SecondGenerationRecordWithPortsAndEvent) {
  Load(ScenarioText(4, {}, "", "", "0x02000000"));
  ASSERT_EQ(RaidSystemTestAccess::Generation(Root()), 2);
  NvlCreateArrayParams p = RecordV2(3, {Disk(0), Disk(1), Disk(2)}, "Gen2", 0);
  const uint32_t id = Root().CreateArray(&p);
  ASSERT_NE(id, 0u) << Root().GetResultText();
  std::string ports;
  // The expected port list is built from the model's own location texts instead of fixed numbers.
  // Only the part after the slash is used; with no slash, find gives npos, adding 1 wraps to 0 and
  // the whole text is taken.
  for (int i = 0; i < 3; ++i) {
    const std::string& location = Root().GetDisk(i)->locationText;
    ports += (i ? "; Port " : "Port ") + location.substr(location.find('/') + 1);
  }
  EXPECT_EQ(Root().GetResultText(), "RAID 5 Array 'Gen2' has been created successfully (" + ports + ").");
  EXPECT_EQ(LastPosted().text, Root().GetResultText());
  // The record reached the driver with the largest capacity in sectors.
  RaidArray* array = Root().FindArray(id);
  ASSERT_NE(array, nullptr);
  // CreateArray writes the capacity it settled on back into the caller's record, so that record
  // and the created array must agree. The next check rules out a match in which both were left at
  // 0.
  EXPECT_EQ(p.capacity, array->info.capacity);
  EXPECT_NE(p.capacity, 0u);
}

// Runs the same levels through both earlier generations. For RAID 5/0 the group size travels in
// the block byte: 0x37 has 3 in its high nibble, so six disks form two groups of three, while the
// low nibble stays 7 as in the other rows.
TEST_F(Create, EveryLevelOfTheEarlierGenerations) {
  struct Case {
    uint8_t type;
    int disks;
    uint8_t block;  // high nibble: disks per RAID 5 group of a RAID 5/0
    const char* levelText;
  } cases[] = {
      {1, 2, 7, "RAID 0"}, {2, 2, 7, "RAID 1"}, {3, 3, 7, "RAID 5"}, {4, 4, 7, "RAID 6"},
      {5, 3, 7, "RAID 3"}, {7, 2, 7, "JBOD"},   {8, 4, 7, "RAID 1/0"}, {10, 6, 0x37, "RAID 5/0"},
  };
  for (const char* version : {"0x01800000", "0x02000000"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(version) + " " + c.levelText);
      Load(ops_test::WithoutRecoveryArea(ScenarioText(6, {}, "", "", version)));
      std::vector<uint32_t> members;
      for (int i = 0; i < c.disks; ++i) members.push_back(Disk(i));
      NvlCreateArrayParams p = RecordV2(c.type, members, "Old", 0, c.block);
      const uint32_t id = Root().CreateArray(&p);
      ASSERT_NE(id, 0u) << Root().GetResultText();
      EXPECT_EQ(Root().FindArray(id)->levelText, c.levelText);
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // The port list after the bracket is left unchecked.
      EXPECT_EQ(Root().GetResultText().rfind(std::string(c.levelText) + " Array 'Old' has been created successfully (", 0),
                0u);
    }
  }
}

TEST_F(Create, LargestCapacityOfEveryLevel) {
  // Six equal disks; u is what one disk gives an array.
  Load(ScenarioText(6, {}));
  // A RAID 0 of one disk has no redundancy, so its largest capacity is the unit u against which
  // the table is measured. It must be above 0, or the comparisons below could pass with zeros on
  // both sides.
  NvlCreateArrayParamsV3 single = RecordV3(1, {Disk(0)}, "One");
  const uint64_t u = Root().GetMaxArrayCapacityV3(0, &single);
  ASSERT_GT(u, 0u);
  // The units column is the number of disks left for data. RAID 5 on four disks loses one and
  // gives 3, RAID 6 loses two and gives 2, and RAID 5/0 with six disks in groups of three loses
  // one per group and gives 4.
  struct Case {
    uint8_t type;
    int disks;
    uint8_t group;
    uint64_t units;
  } cases[] = {{1, 4, 0, 4}, {2, 2, 0, 1}, {3, 4, 0, 3}, {4, 4, 0, 2}, {5, 4, 0, 3},
               {7, 4, 0, 4}, {8, 4, 0, 2}, {10, 6, 3, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    std::vector<uint32_t> members;
    for (int i = 0; i < c.disks; ++i) members.push_back(Disk(i));
    NvlCreateArrayParamsV3 p = RecordV3(c.type, members, "Probe");
    p.r5_group = c.group;
    // The driver has to tell a pair from a larger mirrored set by the member count: type 2 gives 1
    // unit on two disks, but 2 units on the four disks of this row.
    if (c.type == 8) p.type = 2;  // as the checks send it
    EXPECT_EQ(Root().GetMaxArrayCapacityV3(0, &p), c.units * u);
  }
  // Over SSDs and hard disks together the smallest disk decides.
  Load("");
  NvlCreateArrayParamsV3 ssd = RecordV3(1, {Disk(5)}, "Ssd");
  const uint64_t s = Root().GetMaxArrayCapacityV3(0, &ssd);
  ASSERT_GT(s, 0u);
  // A mirror holds as much as its smaller member. Getting exactly s shows that disk 5 is the
  // limit; if disk 0 were the smaller one, the result would fall below s.
  NvlCreateArrayParamsV3 mixed = RecordV3(2, {Disk(0), Disk(5)}, "Mixed");
  EXPECT_EQ(Root().GetMaxArrayCapacityV3(0, &mixed), s);
  // An id no disk has makes the capacity question fail, and the method reports this as 0. Callers
  // must therefore treat 0 as "no array possible" and not as a size.
  NvlCreateArrayParamsV3 failed = RecordV3(2, {Disk(0), 0x7777u}, "Lost");
  EXPECT_EQ(Root().GetMaxArrayCapacityV3(0, &failed), 0u) << "the driver cannot tell";
}

TEST_F(Create, EarlierGenerationsWriteTheCreationRecordToEveryMember) {
  // The last three columns are what the stored record must hold. A RAID 1/0 is stored under its
  // own code 8 with sub-arrays of 2 disks, although the driver is asked for type 2; a RAID 5 has
  // no sub-arrays and stores 0.
  struct Case {
    uint8_t type;
    int disks;
    uint8_t level;
    uint8_t count;
    uint8_t subDisks;
  } cases[] = {{3, 3, 3, 3, 0}, {8, 4, 8, 4, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    Load(ScenarioText(4, {}, "", "", "0x02000000"));
    std::vector<uint32_t> members;
    for (int i = 0; i < c.disks; ++i) members.push_back(Disk(i));
    NvlCreateArrayParams p = RecordV2(c.type, members, "Kept");
    const uint32_t id = Root().CreateArray(&p);
    ASSERT_NE(id, 0u) << Root().GetResultText();
    RaidArray* array = Root().FindArray(id);
    ASSERT_NE(array->info.array.state & 0x40000000u, 0u);
    // Every member carries the same record with the complete member list in creation order. Entry
    // i must therefore match members[i] whichever disk the record is read from.
    for (uint32_t member : members) {
      const ArrayRecoveryRecord r = ConfigArea(member);
      EXPECT_EQ(r.raidType, c.level);
      EXPECT_EQ(r.memberCount, c.count);
      EXPECT_EQ(r.subArrayDisks, c.subDisks);
      EXPECT_EQ(std::string(r.name), "Kept");
      EXPECT_EQ(r.cachePolicyCode, 0x80);
      // Packed fields are copied out before they are compared.
      const uint64_t capacity = r.capacity;
      const uint32_t created = r.creationTime;
      EXPECT_EQ(capacity, array->info.capacity);
      EXPECT_NE(created, 0u);
      for (int i = 0; i < c.disks; ++i) {
        // Copied for the same reason as above: EXPECT_EQ takes its arguments by reference, and a
        // reference must not bind to a misaligned packed field.
        const uint32_t memberId = r.memberIds[i];
        EXPECT_EQ(memberId, members[static_cast<size_t>(i)]);
        EXPECT_EQ(std::string(r.memberTexts[i]), Root().FindDisk(members[static_cast<size_t>(i)])->serialText);
      }
    }
  }
  // The third generation writes none.
  Load(ScenarioText(4, {}));
  NvlCreateArrayParamsV3 p = RecordV3(3, {Disk(0), Disk(1), Disk(2)}, "New");
  ASSERT_NE(Root().CreateArrayV3(&p, false), 0u);
  // A member count of 0 is how the test recognises a disk without a creation record, since a
  // written one holds the number of members.
  EXPECT_EQ(ConfigArea(Disk(0)).memberCount, 0);
}

TEST_F(Create, FirstGenerationSkipsTheCapacityQuestion) {
  Load(ScenarioText(4, {}, "", "", "0x01800000"));
  ASSERT_EQ(RaidSystemTestAccess::Generation(Root()), 1);
  // The armed failure works as a trap. If the first generation did ask for the largest capacity,
  // the call would fail and creation would be refused; success together with an unchanged capacity
  // of 0 shows that the step was skipped.
  FailNext("nvl_calc_max_array_capacity");  // never asked
  NvlCreateArrayParams p = RecordV2(2, {Disk(0), Disk(1)}, "Gen1", 0);
  EXPECT_NE(Root().CreateArray(&p), 0u) << Root().GetResultText();
  EXPECT_EQ(p.capacity, 0u);
}

// One request that must be refused. Setting memberCount apart from the list lets a record claim
// more members than were supplied, such as 65 with two ids.
struct Refusal {
  const char* what;
  uint8_t type;
  std::vector<int> disks;  // -1: an id no disk has
  const char* name;
  uint64_t megabytes;
  int memberCount;  // 0: the list's size
  const char* text;  // expected text, or its beginning when it ends with '*'
};

TEST_F(Create, RefusalsSendNothingToTheDriver) {
  const Refusal cases[] = {
      {"mirror of three", 2, {0, 1, 2}, "Data", 0, 0, "This type of array only support 2 disks at most."},
      {"count above the list", 1, {0, 1}, "Data", 0, 65, "This type of array only support 16 disks at most."},
      {"empty name", 3, {0, 1, 2}, "", 0, 0, "Array name length error (1--16)."},
      {"blank in name", 3, {0, 1, 2}, "my data", 0, 0, "Array name can only contain ''-'',''_'',letters and numbers."},
      {"percent in name", 3, {0, 1, 2}, "a%sb", 0, 0, "Array name can only contain ''-'',''_'',letters and numbers."},
      {"below 100 MB", 3, {0, 1, 2}, "Data", 50, 0, "Capacity not in the range 100(M) to *"},
      {"above the largest", 3, {0, 1, 2}, "Data", 1000000000, 0, "Capacity not in the range 100(M) to *"},
      {"unknown disk", 3, {0, 1, -1}, "Data", 0, 0,
       "Unknown error occured while checking if device can be removed safely."},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    Load("");
    std::vector<uint32_t> members;
    for (int d : c.disks) members.push_back(d < 0 ? 0x7777u : Disk(d));
    // A megabytes value of 0 asks for the largest capacity, so those rows cannot fail the range
    // check and are refused for the reason they name.
    NvlCreateArrayParamsV3 p = RecordV3(c.type, members, c.name, c.megabytes);
    if (c.memberCount != 0) p.member_count = static_cast<uint8_t>(c.memberCount);
    EXPECT_EQ(Root().CreateArrayV3(&p, false), 0u);
    const std::string text = c.text;
    // The upper limit in the range text depends on the disks, so only the part before it is
    // compared. The star itself is cut off on both sides by the size minus 1.
    if (text.back() == '*') {
      EXPECT_EQ(Root().GetResultText().substr(0, text.size() - 1), text.substr(0, text.size() - 1));
    } else {
      EXPECT_EQ(Root().GetResultText(), text);
    }
    EXPECT_TRUE(PostedSinceLoad().empty());
    // The refresh reads the arrays from the driver again. An array created despite the refusal
    // would show up in the count even if the model had not recorded it.
    Root().Refresh();
    EXPECT_EQ(Root().ArrayCount(), 0);
  }
}

TEST_F(Create, DiskInUseIsNeverMadeAMember) {
  Load("");
  ASSERT_EQ(nvlsim_set_in_use(Disk(1), 1), 0);
  NvlCreateArrayParamsV3 p = RecordV3(3, {Disk(0), Disk(1), Disk(2)}, "Data");
  // Both the full and the quick form ask the driver first.
  for (bool quick : {false, true}) {
    EXPECT_EQ(Root().CreateArrayV3(&p, quick), 0u);
    EXPECT_EQ(Root().GetResultText(), "Disk 'Device_1_2' can't be removed from the system. It is possible in use.");
  }
  // CreateArrayV3 may rewrite the type and capacity in the record it is given, so the direct check
  // gets a fresh one. That check returns its reason through the text argument and its verdict as a
  // bool.
  NvlCreateArrayParamsV3 again = RecordV3(3, {Disk(0), Disk(1), Disk(2)}, "Data");
  std::string text;
  EXPECT_FALSE(Root().CheckCreateArrayDisksV3(&again, text));
  EXPECT_EQ(text, "Disk 'Device_1_2' can't be removed from the system. It is possible in use.");
  Root().Refresh();
  EXPECT_EQ(Root().ArrayCount(), 0);
}

// The quick form leaves out the capacity negotiation but keeps the name check and the translation
// to the driver's type. That translation changes the caller's record: type 8 comes back as 2, so a
// caller that still needs the requested level must keep its own copy.
TEST_F(Create, QuickFormStillChecksTheName) {
  Load("");
  NvlCreateArrayParamsV3 p = RecordV3(2, {Disk(0), Disk(1)}, "bad name");
  EXPECT_EQ(Root().CreateArrayV3(&p, true), 0u);
  EXPECT_EQ(Root().GetResultText(), "Array name can only contain ''-'',''_'',letters and numbers.");
  NvlCreateArrayParamsV3 good = RecordV3(8, {Disk(0), Disk(1), Disk(2), Disk(3)}, "Quick");
  EXPECT_NE(Root().CreateArrayV3(&good, true), 0u) << Root().GetResultText();
  EXPECT_EQ(good.type, 2) << "RAID 1/0 reaches the driver as RAID 1";
  EXPECT_EQ(good.capacity, 0u) << "the quick form leaves the capacity as given";
}

TEST_F(Create, NameFillingTheWholeRecordField) {
  Load("");
  NvlCreateArrayParamsV3 p = RecordV3(2, {Disk(0), Disk(1)}, "ABCDEFGHIJKLMNOP");
  // Sixteen characters fill the field and leave no room for a NUL. The name must be read with an
  // explicit length, here and in the model, because treating it as a C string would run into the
  // next field.
  ASSERT_EQ(std::string(p.name, 16), "ABCDEFGHIJKLMNOP") << "no terminator in the record";
  const uint32_t id = Root().CreateArrayV3(&p, false);
  ASSERT_NE(id, 0u) << Root().GetResultText();
  EXPECT_EQ(Root().FindArray(id)->identifier, "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(Root().GetResultText(), "RAID 1 Array 'ABCDEFGHIJKLMNOP' has been created successfully (Port 1; Port 2).");
}

TEST_F(Create, DuplicateNameRefused) {
  Load("");
  NvlCreateArrayParamsV3 first = RecordV3(2, {Disk(0), Disk(1)}, "Data");
  ASSERT_NE(Root().CreateArrayV3(&first, false), 0u);
  // The second request uses two free disks, so the name is the only ground for refusing it.
  NvlCreateArrayParamsV3 second = RecordV3(2, {Disk(2), Disk(3)}, "Data");
  EXPECT_EQ(Root().CreateArrayV3(&second, false), 0u);
  EXPECT_EQ(Root().GetResultText(), "Array name already exists. Please input a different one.");
}

// RAID 1/0 goes to the driver as type 2 and RAID 5/0 as type 1. The failure text must still name
// the level asked for, so it cannot be derived from the record after its type was rewritten.
TEST_F(Create, DriverFailureNamesTheRequestedLevel) {
  struct Case {
    uint8_t type;
    std::vector<int> disks;
    uint8_t group;
    const char* text;
  } cases[] = {
      {3, {0, 1, 2}, 0, "Failed to create RAID 5 array."},
      {8, {0, 1, 2, 3}, 0, "Failed to create RAID 1/0 array."},
      {10, {0, 1, 2, 3, 6, 7}, 3, "Failed to create RAID 5/0 array."},
      {7, {0, 1}, 0, "Failed to create JBOD array."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Load("");
    std::vector<uint32_t> members;
    for (int d : c.disks) members.push_back(Disk(d));
    NvlCreateArrayParamsV3 p = RecordV3(c.type, members, "Data");
    p.r5_group = c.group;
    // Arms a failure of the create call itself, so the checks and the capacity question before it
    // still pass. The second-generation part below arms a different function name because that
    // record takes a different driver call.
    FailNext("nvl_create_array_v3");
    EXPECT_EQ(Root().CreateArrayV3(&p, false), 0u);
    EXPECT_EQ(Root().GetResultText(), c.text);
    const ops_test::Posted last = LastPosted();
    EXPECT_EQ(last.type, 'E');
    EXPECT_EQ(last.controller, 1);
    EXPECT_EQ(last.text, c.text);
  }
  Load(ScenarioText(4, {}, "", "", "0x02000000"));
  NvlCreateArrayParams p = RecordV2(2, {Disk(0), Disk(1)}, "Gen2");
  FailNext("nvl_create_array_v2");
  EXPECT_EQ(Root().CreateArray(&p), 0u);
  EXPECT_EQ(Root().GetResultText(), "Failed to create RAID 1 array.");
  EXPECT_EQ(LastPosted().type, 'E');
}

// Each level's record as it reaches the driver, with cache option flags 5 asked: RAID 1/0 and
// RAID 0/1 go as RAID 1, RAID 5/0 as RAID 0, a JBOD without a stripe block. The earlier record drops
// the flags of RAID 0 unless the controller keeps options per type, and those of RAID 0/1 always;
// the third-generation record keeps them.
TEST_F(Create, RecordReachesTheDriverInItsBaseForm) {
  // The flag pairs are indexed by perType, first without and then with options per type. The RAID
  // 0 row thus expects 0 and then 5 from the earlier record, but 5 both times from the third
  // generation. RAID 5/0 keeps 0x37 only in the earlier record; the later one has a separate group
  // field and sends block 7.
  const ops_test::DriverFormCase cases[] = {
      {1, {0, 1}, 1, 7, 7, {0, 5}, {5, 5}},
      {3, {0, 1, 2}, 3, 7, 7, {5, 5}, {5, 5}},
      {7, {0, 1}, 7, 0, 0, {5, 5}, {5, 5}},
      {8, {0, 1, 2, 3}, 2, 7, 7, {5, 5}, {5, 5}},
      {9, {0, 1, 2, 3}, 2, 7, 7, {0, 0}, {5, 5}},
      {10, {0, 1, 2, 3, 4, 5}, 1, 0x37, 7, {5, 5}, {5, 5}},
  };
  for (const ops_test::DriverFormCase& c : cases) {
    for (const bool perType : {false, true}) {
      SCOPED_TRACE(std::to_string(c.type) + (perType ? " with options per type" : ""));
      // A lambda, so that the ids are looked up again after each of the two loads below.
      auto members = [&] {
        std::vector<uint32_t> ids;
        for (int d : c.disks) ids.push_back(Disk(d));
        return ids;
      };
      Load(ScenarioText(6, {}, ops_test::kCapsWithRaid01, "", "0x02000000"));
      NvlCreateArrayParams v2 = ops_test::AskedV2(c, members(), "Old");
      // Must come after Load and before the create call, so that it acts on the root that will
      // build the record.
      RaidSystemTestAccess::SetPerTypeOptions(Root(), perType);
      // The returned id is not needed. The test asks only whether the call got as far as the
      // driver, then reads the rewritten record to see what was sent.
      Root().CreateArray(&v2);
      EXPECT_TRUE(ReachedDriver()) << Root().GetResultText();
      ops_test::ExpectSent(v2, c.sentType, c.sentBlock, c.flags[perType]);

      Load(ScenarioText(6, {}, ops_test::kCapsWithRaid01));
      NvlCreateArrayParamsV3 v3 = ops_test::AskedV3(c, members(), "New");
      RaidSystemTestAccess::SetPerTypeOptions(Root(), perType);
      Root().CreateArrayV3(&v3, false);
      EXPECT_TRUE(ReachedDriver()) << Root().GetResultText();
      ops_test::ExpectSent(v3, c.sentType, c.sentBlockV3, c.flagsV3[perType]);
    }
  }
}

TEST_F(Create, CapacityNegotiation) {
  Load("");
  const std::vector<uint32_t> members = {Disk(0), Disk(1), Disk(2)};
  NvlCreateArrayParamsV3 probe = RecordV3(3, members, "Data");
  const uint64_t max = Root().GetMaxArrayCapacityV3(0, &probe);
  ASSERT_GT(max, 0u);
  // Sectors of 512 bytes become decimal megabytes, rounded down. Converting the result back can
  // therefore give fewer sectors than max.
  const uint64_t maxMB = max * 512 / 1000000;

  // 0 and the largest in MB both give the driver's exact largest; another value is converted.
  for (uint64_t requested : {uint64_t{0}, maxMB}) {
    NvlCreateArrayParamsV3 p = RecordV3(3, members, "Data", requested);
    ASSERT_TRUE(Root().CheckCreateArrayParamsV3(0, &p)) << Root().GetResultText();
    EXPECT_EQ(p.capacity, max);
  }
  NvlCreateArrayParamsV3 small = RecordV3(3, members, "Data", 200000);
  ASSERT_TRUE(Root().CheckCreateArrayParamsV3(0, &small));
  // 200000 MB is 200,000,000,000 bytes, or exactly 390,625,000 sectors. The ull suffix matters
  // because the product does not fit in 32 bits.
  EXPECT_EQ(small.capacity, 200000ull * 1000000 / 512);
  NvlCreateArrayParamsV3 least = RecordV3(3, members, "Data", 100);
  ASSERT_TRUE(Root().CheckCreateArrayParamsV3(0, &least));
  // 100 MB is the smallest size accepted. It comes to 195312.5 sectors, and the half sector is
  // dropped.
  EXPECT_EQ(least.capacity, 195312u);

  // A driver that cannot tell the largest capacity leaves nothing to create.
  FailNext("nvl_calc_max_array_capacity_v2");
  NvlCreateArrayParamsV3 p = RecordV3(3, members, "Data");
  EXPECT_EQ(Root().CreateArrayV3(&p, false), 0u);
  EXPECT_EQ(Root().GetResultText(), "The controller cannot build an array of this level on these disks. Need more disks.");

  NvlCreateArrayParamsV3 made = RecordV3(3, members, "Data", 200000);
  const uint32_t id = Root().CreateArrayV3(&made, false);
  ASSERT_NE(id, 0u) << Root().GetResultText();
  EXPECT_EQ(Root().FindArray(id)->info.capacity, 200000ull * 1000000 / 512);
}

TEST_F(Create, TwoControllersKeepMembersTogether) {
  Load(ops_test::ScenarioFile("two-drivers.json"));
  ASSERT_EQ(Root().ControllerCount(), 2);
  ASSERT_EQ(Root().DiskCount(), 8);
  // Disks 0 and 4 belong to different controllers. The disk list runs across both, so a position
  // in it does not tell which controller a disk is on.
  NvlCreateArrayParamsV3 mixed = RecordV3(2, {Disk(0), Disk(4)}, "Mixed");
  std::string text;
  EXPECT_FALSE(Root().CheckCreateArrayDisksV3(&mixed, text));
  EXPECT_EQ(text, "You can only create a RAID array with the disks on the same controller.");
  EXPECT_EQ(Root().CreateArrayV3(&mixed, false), 0u);
  EXPECT_EQ(Root().GetResultText(), text);

  // The refusal text for an unknown id depends on the entry point: this check says the disk does
  // not exist, while CreateArrayV3 in RefusalsSendNothingToTheDriver reports an unknown error for
  // the same id.
  NvlCreateArrayParamsV3 unknown = RecordV3(2, {Disk(0), 0x7777u}, "Lost");
  EXPECT_FALSE(Root().CheckCreateArrayDisksV3(&unknown, text));
  EXPECT_EQ(text, "Disk does not exist.");

  NvlCreateArrayParamsV3 second = RecordV3(2, {Disk(4), Disk(5)}, "Second");
  ASSERT_NE(Root().CreateArrayV3(&second, false), 0u) << Root().GetResultText();
  // Port numbers start again on each controller, so disks 4 and 5 are reported as ports 1 and 2.
  // The event carries controller number 2 to tell them apart.
  EXPECT_EQ(Root().GetResultText(), "RAID 1 Array 'Second' has been created successfully (Port 1; Port 2).");
  EXPECT_EQ(LastPosted().controller, 2);
}

// Arrays of one disk each, named as given (the default-name search reads only names).
std::string NamedArrays(const std::vector<std::string>& names, const std::string& caps) {
  std::vector<ArraySpec> arrays;
  // Array i sits on disk i alone and is a RAID 0 whatever its name says, so a long list of names
  // needs few disks.
  for (size_t i = 0; i < names.size(); ++i) arrays.push_back({"RAID 0", names[i], "[" + std::to_string(i) + "]", 10, ""});
  // Two disks are added beyond those the arrays use, so the scenario still has disks when the name
  // list is empty.
  return ScenarioText(static_cast<int>(names.size()) + 2, arrays, caps, "\"recovery_area\": false");
}

TEST_F(Create, DefaultNamesNeverProposeATakenName) {
  const std::string limit8 = "{\"max_name_length\": 8}";
  const std::vector<std::string> zeroToNine = {"RAID_5_0", "RAID_5_1", "RAID_5_2", "RAID_5_3", "RAID_5_4",
                                               "RAID_5_5", "RAID_5_6", "RAID_5_7", "RAID_5_8", "RAID_5_9"};
  std::vector<std::string> zeroToA = zeroToNine;
  zeroToA.push_back("RAID_5_A");
  // The lowest free number is proposed, so 0 and 2 give 1. The prefix "RAID_5_" takes seven
  // characters; a limit of 8 leaves one, and after 9 the search goes on with A, while a longer
  // limit allows 10. "RAID_5_007" occupies number 7, which makes 8 the next.
  struct Case {
    const char* what;
    std::vector<std::string> names;
    std::string caps;
    int level;
    const char* proposed;
  } cases[] = {
      {"none", {}, "", 3, "RAID_5_0"},
      {"a gap", {"RAID_5_0", "RAID_5_2"}, "", 3, "RAID_5_1"},
      {"ten, eight characters", zeroToNine, limit8, 3, "RAID_5_A"},
      {"ten, longer names", zeroToNine, "", 3, "RAID_5_10"},
      {"letter taken", zeroToA, limit8, 3, "RAID_5_B"},
      {"leading zeros", {"RAID_5_0", "RAID_5_1", "RAID_5_2", "RAID_5_3", "RAID_5_4", "RAID_5_5", "RAID_5_6", "RAID_5_007"},
       "", 3, "RAID_5_8"},
      {"not default names", {"RAID_5_0", "RAID_5_x1", "RAID_5_"}, "", 3, "RAID_5_1"},
      {"other level", {"RAID_5_0"}, "", 2, "RAID_1_0"},
      {"jbod", {"JBOD___0"}, "", 7, "JBOD___1"},
      {"no prefix", {}, "", 6, "Unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Load(NamedArrays(c.names, c.caps));
    std::string name;
    Root().MakeDefaultArrayName(c.level, name);
    EXPECT_EQ(name, c.proposed);
    // No array was created in between, so a root built again from the driver must reach the same
    // proposal.
    Restart();
    std::string again;
    Root().MakeDefaultArrayName(c.level, again);
    EXPECT_EQ(again, c.proposed) << "after a restart";
  }
}

TEST_F(Create, ProposedNameIsAcceptedAndThenTaken) {
  Load("");
  std::string name;
  Root().MakeDefaultArrayName(2, name);
  ASSERT_EQ(name, "RAID_1_0");
  NvlCreateArrayParamsV3 p = RecordV3(2, {Disk(0), Disk(1)}, name.c_str());
  ASSERT_NE(Root().CreateArrayV3(&p, false), 0u) << Root().GetResultText();
  // After the restart the root can know the name only from the array it reads back, so the step
  // from 0 to 1 shows that the name was stored with the array.
  Restart();
  Root().MakeDefaultArrayName(2, name);
  EXPECT_EQ(name, "RAID_1_1");
}

TEST(DefaultNamePrefix, RecognisesDefaultNames) {
  // Leading zeros and extra underscores before the number are skipped, so "007" gives 7 and "___3"
  // gives 3. Zero itself is accepted as a single 0 but not as "00". Digits that do not fit an int
  // are refused, as is a level without a prefix, such as 6.
  struct Case {
    int level;
    const char* name;
    bool accepted;
    int number;
  } cases[] = {
      {3, "RAID_5_0", true, 0},     {3, "RAID_5_007", true, 7},  {3, "RAID_5_12", true, 12},
      {3, "RAID_5___3", true, 3},   {3, "RAID_5_00", false, 0},  {3, "RAID_5_x1", false, 0},
      {3, "RAID_5_", false, 0},     {3, "RAID_1_0", false, 0},   {7, "JBOD___4", true, 4},
      {10, "RAID50_2", true, 2},    {6, "RAID_5_0", false, 0},   {3, "RAID_5_99999999999", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at -1 so that an accepted name with number 0 shows the value was really written.
    // After a refusal the number is not checked, so callers should not rely on it.
    int number = -1;
    EXPECT_EQ(GetDefaultArrayNamePrefix(c.level, c.name, &number), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(number, c.number);
    }
  }
}

TEST_F(Create, NameRules) {
  Load(NamedArrays({"RAID_1_0"}, "{\"max_name_length\": 8}"));
  ASSERT_EQ(Root().MaxNameLength(), 8);
  // Eight characters are the limit here and nine are one too many. "raid_1_0" passes beside the
  // existing "RAID_1_0" because names are compared with regard to case.
  struct Case {
    const char* name;
    const char* text;  // null: accepted
  } cases[] = {
      {"ABCDEFGH", nullptr},
      {"ABCDEFGHI", "Array name length error (1--8)."},
      {"", "Array name length error (1--8)."},
      {"a.b", "Array name can only contain ''-'',''_'',letters and numbers."},
      {"a-b_C9", nullptr},
      {"raid_1_0", nullptr},
      {"RAID_1_0", "Array name already exists. Please input a different one."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A marker text is set first because an accepted name must leave the previous result text
    // untouched; only a refusal may replace it.
    Root().SetResultText("%s", "before");
    EXPECT_EQ(Root().CheckArrayName(c.name), c.text == nullptr);
    EXPECT_EQ(Root().GetResultText(), c.text == nullptr ? "before" : c.text);
  }
}

TEST_F(Create, MemberDescriptions) {
  Load("");
  // The 0, the 0xFFFFFFFF and the id no disk has are skipped without leaving a gap or a stray
  // separator in the text.
  const uint32_t ids[] = {Disk(0), 0, Disk(2), 0xFFFFFFFFu, 0x7777u, Disk(4)};
  std::string ports;
  int counter = 1;
  Root().DescribeMemberPorts(ids, 6, &counter, ports);
  EXPECT_EQ(ports, "Port 1; Port 3; Port 5");
  // The counter goes up only for disks that were described: it starts at 1 and three of the six
  // ids are known, which gives 4.
  EXPECT_EQ(counter, 4);
  std::string disks;
  // Only the first two ids are read, and the second is 0, so one port remains. The counter is
  // optional and may be null.
  Root().DescribeMemberDisks(ids, 2, nullptr, disks);
  EXPECT_EQ(disks, "Port 1");
}

}  // namespace

}  // namespace zb
