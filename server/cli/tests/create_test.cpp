// "create" against the simulated controller: option errors with their exact lines, the creation
// record, new arrays, spares, migrations and their events.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/cli/commands/cli_create_options.h"
#include "server/cli/core/cli_help.h"
#include "server/cli/core/cli_level_limits.h"
#include "server/cli/core/cli_words.h"
#include "server/cli/tests/cli_sim_fixture.h"
#include "server/core/access/user_record.h"

namespace zb {

namespace {

using cli_test::CliSimTest;
using cli_test::Reply;
using model_test::ArraySpec;

// RAID 5 offered for up to 8 disks with write back; RAID 0 and 1 with every policy; block codes 5-11.
const std::string kCaps = cli_test::CapsWithRaid0And1(
    ", {\"level\": \"RAID 5\", \"max_members\": 8, \"cache\": 4}, {\"level\": \"RAID 5/0\", "
    "\"max_members\": 16, \"cache\": 7}, {\"level\": \"RAID 1/0\", \"max_members\": 16, \"cache\": 7}, "
    "{\"level\": \"JBOD\", \"max_members\": 16, \"cache\": 1}");

TEST_F(CliSimTest, CreateRefusesBadOptionsWithTheirLines) {
  LoadDisks(8, {}, kCaps);
  const std::string invalid = "ERROR: Invalid param! \n";
  struct {
    const char* line;
    std::string text;
  } cases[] = {
      {"create RAID0", GetCliHelpText("create")},
      {"create RAID7 disks=1/1", "ERROR: Unknown operation!\n"},
      {"create raid5 disks=1/1", "ERROR: Unknown operation!\n"},
      {"create RAID5 disks=1/1,1/2", "ERROR: Need more disk(s).\n"},
      {"create RAID6 disks=1/1,1/2,1/3,1/4", "ERROR: RAID6 NOT supported.\n"},
      {"create RAID3 disks=1/1,1/2,1/3", "ERROR: RAID3 NOT supported.\n"},
      {"create RAID1 disks=1/1,1/2,1/3", "ERROR: Too many disks for RAID1.\n"},
      {"create RAID0 disks=1/1,1/2 init=fg", "ERROR: Init type NOT supported!\n"},
      {"create JBOD disks=1/1,1/2 init=background", "ERROR: Init type NOT supported!\n"},
      {"create RAID1 disks=1/1,1/2 init", "ERROR: Init param Error!\n"},
      {"create RAID1 disks=1/1,1/9", "ERROR: Invalid disk id (1/9).\n" + invalid},
      {"create RAID1 disks=1/1,x", "ERROR: Invalid disk id (x).\n" + invalid},
      {"create RAID1 disks", invalid},
      {"create RAID1 name=x", invalid},
      {"create RAID0 disks=1/1,1/2 bs=48",
       "ERROR: bs(block size) value error or driver not supported!\nThe possible bs(block size) are:\n"
       "16k 32k 64k 128k 256k 512k 1024k \n" + invalid},
      {"create RAID0 disks=1/1,1/2 capacity=-5G",
       "ERROR: Invalid value of capacity=-5G: capacity= takes a whole number of megabytes (M) or gigabytes (G).\n"},
      {"create RAID0 disks=1/1,1/2 capacity=99999999999999999999G", invalid},
      {"create RAID0 disks=1/1,1/2 capacity=18446744073709551G", invalid},
      {"create RAID5 disks=1/1,1/2,1/3 cp=WT", "ERROR: Cache Policy not supported.\n"},
      {"create JBOD disks=1/1,1/2 cp=wb", "ERROR: Cache Policy not supported.\n"},
      {"create RAID50 disks=1/1,1/2,1/3,1/4,1/5,1/6", "ERROR: Need matrix.\n"},
      {"create RAID50 disks=1/1,1/2,1/3,1/4,1/5,1/6 matrix=2*3", "ERROR: Matrix disks error!\n"},
      {"create RAID50 disks=1/1,1/2,1/3,1/4,1/5,1/6 matrix=3*3", "ERROR: Matrix disks error!\n"},
      {"create RAID10 disks=1/1,1/2,1/3,1/4 matrix=2*2", "ERROR: RAID10 can not set matrix!\n"},
      {"create RAID1 disks=1/1,1/2 name=ABCDEFGHIJKLMNOP",
       "ERROR: The array name may have at most 15 characters.\n"},
  };
  for (const auto& c : cases) {
    const Reply r = Run(c.line);
    EXPECT_EQ(r.result, -1) << c.line;
    EXPECT_EQ(r.text, c.text) << c.line;
  }
  EXPECT_EQ(ArrayCount(), 0);
}

// A word create does not know, or a value its key does not take, is refused and nothing is made:
// nothing is created with a default the line did not ask for.
TEST_F(CliSimTest, CreateRefusesUnknownWordsAndValues) {
  LoadDisks(8, {}, kCaps);
  const std::string capacity = "capacity= takes a whole number of megabytes (M) or gigabytes (G).\n";
  struct {
    const char* line;
    std::string text;
  } cases[] = {
      {"create RAID1 disks=1/1,1/2 nmae=Backup", "ERROR: Unknown word nmae=Backup of create!\n"},
      {"create RAID1 disks=1/1,1/2 capacity=5T", "ERROR: Invalid value of capacity=5T: " + capacity},
      {"create RAID1 disks=1/1,1/2 capacity=5 G", "ERROR: Unknown word G of create!\n"},
      {"create RAID1 disks=1/1,1/2 capacity=1x", "ERROR: Invalid value of capacity=1x: " + capacity},
      {"create RAID1 disks=1/1,1/2 capacity=", "ERROR: Invalid value of capacity=: " + capacity},
      {"create RAID1 disks=1/1,1/2 capacity=5MG", "ERROR: Invalid value of capacity=5MG: " + capacity},
      {"create RAID1 disks=1/1,1/2 cp=wrong",
       "ERROR: Invalid value of cp=wrong: cp= takes WB, WT or NONE.\n"},
      {"create RAID1 disks=1/1,1/2 init=bogus",
       "ERROR: Invalid value of init=bogus: init= takes foreground, background, keepdata or quickinit.\n"},
      {"create RAID1 disks=1/1,1/2 sector=3k", "ERROR: Invalid value of sector=3k: sector= takes 512B, 1k, 2k or 4k.\n"},
      {"create RAID1 disks=1/1,1/2 bs=64x", "ERROR: Invalid value of bs=64x: bs= takes a block size in kilobytes (64k).\n"},
      {"create RAID50 disks=1/1,1/2,1/3,1/4,1/5,1/6 matrix=3x2",
       "ERROR: Invalid value of matrix=3x2: matrix= takes n*m, n disks in each of m sub-arrays.\n"},
      {"create RAID50 disks=1/1,1/2,1/3,1/4,1/5,1/6 matrix=3*2x",
       "ERROR: Invalid value of matrix=3*2x: matrix= takes n*m, n disks in each of m sub-arrays.\n"},
      {"create RAID50 disks=1/1,1/2,1/3,1/4,1/5,1/6 matrix=3x*2",
       "ERROR: Invalid value of matrix=3x*2: matrix= takes n*m, n disks in each of m sub-arrays.\n"},
      {"create RAID1 disks=1/1,1/2 bs=64kx", "ERROR: Invalid value of bs=64kx: bs= takes a block size in kilobytes (64k).\n"},
      {"create RAID1 disks=1/1,1/2 bs=+64", "ERROR: Invalid value of bs=+64: bs= takes a block size in kilobytes (64k).\n"},
      {"create RAID1 disks=1/1,1/2 src=9/9", "ERROR: Invalid value of src=9/9: src= takes the id of an existing array.\n"},
      {"create RAID1 RAID0 disks=1/1,1/2", "ERROR: Unknown word RAID0 of create!\n"},
      {"create RAID1 disks=1/1,1/2 name=A extra", "ERROR: Unknown word extra of create!\n"},
  };
  for (const auto& c : cases) {
    const Reply r = Run(c.line);
    EXPECT_EQ(r.result, -1) << c.line;
    EXPECT_EQ(r.text, c.text) << c.line;
  }
  EXPECT_EQ(ArrayCount(), 0);
}

// Parses a line against the limits of the loaded machine without creating anything.
struct Parsed {
  bool ok;
  NvlCreateArrayParamsV3 record;
  std::string text;
};

Parsed Parse(const std::string& line) {
  PrepareCli();
  auto context = std::make_unique<CliContext>();
  std::vector<char> buffer(4096, 0);
  CliOutput out(buffer.data(), buffer.size());
  context->output = &out;
  SplitCliWords(line.c_str(), context.get());
  Parsed p;
  int level = 0;
  p.ok = ParseCreateOptions(context.get(), &p.record, &level);
  p.text = buffer.data();
  return p;
}

// After a restart the default-name counter starts again: it moves past the names arrays have, so
// that a creation without a name is not refused as a duplicate.
TEST_F(CliSimTest, DefaultNamesSkipTakenNames) {
  LoadDisks(8, {{"RAID 1", "RAID1_0", "[0,1]", 0, ""}, {"RAID 1", "RAID1_1", "[2,3]", 0, ""}}, kCaps);
  ResetCliDefaultNameCounter();
  const Parsed p = Parse("create RAID1 disks=1/5,1/6");
  ASSERT_TRUE(p.ok) << p.text;
  EXPECT_STREQ(p.record.name, "RAID1_2");
}

TEST_F(CliSimTest, CreateFillsTheRecord) {
  LoadDisks(8, {}, kCaps);
  ResetCliDefaultNameCounter();
  struct {
    const char* line;
    uint8_t type, members, block, flags, group;
    uint64_t capacity;
    const char* name;
  } cases[] = {
      // RAID 5: foreground by default, write back (the only policy offered).
      {"create RAID5 disks=1/1,1/2,1/3", 3, 3, 7, 1 | (2 << 2), 0, 0, "RAID5_0"},
      // Options in any order; bs=128k is code 8; quick init; WT.
      {"create bs=128k RAID0 name=Fast cp=WT init=quick disks=1/4,1/5", 1, 2, 8, 0 | (1 << 2), 0, 0, "Fast"},
      // The policy and the initialisation words in any case.
      {"create RAID1 disks=1/1,1/2 cp=Wb init=Keep", 2, 2, 7, 0x80 | (2 << 2), 0, 0, "RAID1_1"},
      {"create RAID0 disks=1/1,1/2 capacity=50M", 1, 2, 7, 2 << 2, 0, 0, "RAID0_2"},
      {"create RAID0 disks=1/1,1/2 capacity=100M", 1, 2, 7, 2 << 2, 0, 195312, "RAID0_3"},
      {"create RAID0 disks=1/1,1/2 capacity=2G", 1, 2, 7, 2 << 2, 0, 2 * 1953125ull, "RAID0_4"},
      {"create RAID0 disks=1/1,1/2 capacity=1000", 1, 2, 7, 2 << 2, 0, 1953125, "RAID0_5"},
      // RAID 5/0 of two RAID 5 of three disks: type 1, group 3, block byte 0x37.
      {"create RAID50 disks=1/1,1/2,1/3,1/4,1/5,1/6 matrix=3*2", 1, 6, 0x37, 1 | (2 << 2), 3, 0, "RAID50_6"},
      {"create RAID10 disks=1/1,1/2,1/3,1/4", 2, 4, 7, 2 << 2, 0, 0, "RAID10_7"},
      {"create JBOD disks=*", 7, 8, 7, 0, 0, 0, "JBOD_8"},
  };
  for (const auto& c : cases) {
    const Parsed p = Parse(c.line);
    ASSERT_TRUE(p.ok) << c.line << ": " << p.text;
    EXPECT_EQ(p.text, "") << c.line;
    EXPECT_EQ(p.record.size, 380u);
    EXPECT_EQ(p.record.type, c.type) << c.line;
    EXPECT_EQ(p.record.member_count, c.members) << c.line;
    EXPECT_EQ(p.record.block_code, c.block) << c.line;
    EXPECT_EQ(p.record.flags, c.flags) << c.line;
    EXPECT_EQ(p.record.r5_group, c.group) << c.line;
    EXPECT_EQ(p.record.capacity, c.capacity) << c.line;
    EXPECT_STREQ(p.record.name, c.name) << c.line;
  }
  // disks=* takes the disks in table order.
  const Parsed all = Parse("create JBOD disks=*");
  EXPECT_EQ(all.record.members[0], Id("1/1"));
  EXPECT_EQ(all.record.members[7], Id("1/8"));
}

TEST_F(CliSimTest, CreateMakesArraysSparesAndEvents) {
  LoadDisks(6, {}, kCaps);
  ResetCliDefaultNameCounter();
  Reply r = Run("create RAID0 disks=1/1,1/2");
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.text, "");
  r = Run("create RAID5 disks=1/3,1/4,1/5", cli_test::kAllRights, "operator");
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(ArrayCount(), 2);
  EXPECT_STREQ(Info(Id("1")).array.name, "RAID0_0");
  EXPECT_STREQ(Info(Id("2")).array.name, "RAID5_1");
  const std::vector<std::string> events = Posted();
  ASSERT_GE(events.size(), 2u);
  // The events name the user of the request that ran the command.
  EXPECT_EQ(events[events.size() - 2], "User admin Creating RAID 0 (Striping) Array 'RAID0_0' Succeed.  ");
  EXPECT_EQ(events.back(), "User operator Creating RAID 5  Array 'RAID5_1' Succeed.  ");

  // A spare: no text, no event; a user with only spare rights may do it.
  const size_t before = Posted().size();
  r = Run("create spare disks=1/6", SpareRights);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.text, "");
  EXPECT_NE(Info(Id("1/6")).disk.flags & 0x80000000u, 0u);
  EXPECT_EQ(Posted().size(), before);
  // Without array rights no array is made.
  r = Run("create RAID1 disks=1/6,1/1", SpareRights);
  EXPECT_EQ(r.text, "ERROR: Insufficient privilege!\n");
  EXPECT_EQ(ArrayCount(), 2);
  // A member that is already used fails in the driver: the event records the failure.
  r = Run("create RAID1 disks=1/1,1/2 name=Again");
  EXPECT_EQ(r.result, -1);
  EXPECT_EQ(r.text.substr(r.text.size() - std::strlen("ERROR: Create array Error!\n")), "ERROR: Create array Error!\n");
}

TEST_F(CliSimTest, CreateRefusesDisksInUseAndLegacyDisks) {
  LoadDisks(4, {}, "{\"flags\": 27}");
  ASSERT_EQ(nvlsim_set_in_use(Id("1/2"), 1), 0);
  Reply r = Run("create RAID1 disks=1/1,1/2");
  EXPECT_EQ(r.result, -1);
  // The driver is asked before the disks are written.
  EXPECT_EQ(r.text,
            "ERROR: Device 'Device_1_2' can't be removed from the system. It is possible in use.\n"
            "ERROR: Create array Error!\n");
  EXPECT_EQ(ArrayCount(), 0);

  LoadDisks(2, {}, "", "\"legacy\": true");
  r = Run("create RAID1 disks=1/1,1/2");
  EXPECT_EQ(r.text, "ERROR: Legacy disk has been selected!\n");
  EXPECT_EQ(ArrayCount(), 0);
}

TEST_F(CliSimTest, CreateWithSourceStartsAMigration) {
  LoadDisks(5, {{"RAID 1", "Data", "[0,1]", 0, ""}}, kCaps);
  // A source that is not an array: two lines, nothing made.
  Reply r = Run("create RAID5 disks=1/1,1/2,1/3 src=1/3");
  EXPECT_EQ(r.result, -1);
  EXPECT_EQ(r.text, "ERROR: Invalid device id!\nERROR: Create transform Error!\n");
  // src names nothing: refused, no new array made in place of the migration asked for.
  r = Run("create RAID0 disks=1/4,1/5 src=5 name=Other");
  EXPECT_EQ(r.result, -1) << r.text;
  EXPECT_EQ(r.text, "ERROR: Invalid value of src=5: src= takes the id of an existing array.\n");
  EXPECT_EQ(ArrayCount(), 1);
  // The RAID 1 becomes a RAID 5 over three disks.
  r = Run("create RAID5 disks=1/1,1/2,1/3 src=1 name=Wide");
  EXPECT_EQ(r.result, 0) << r.text;
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(Posted().back(), "User admin Transforming RAID 1 (Mirroring) Array 'Data' Succeed.");
  const NvlDeviceInfoV4 data = Info(Id("1"));
  EXPECT_NE(data.array.transform_target, 0u);
  EXPECT_NE(Id("1.1"), 0u);  // the linked array has its name at once
  // While it runs, another migration of the same array is refused.
  r = Run("create RAID5 disks=1/1,1/2,1/3 src=1 name=Again");
  EXPECT_EQ(r.result, -1);
  EXPECT_NE(r.text.find("ERROR: Create transform Error!\n"), std::string::npos) << r.text;
}

}  // namespace

namespace {

// Every level the driver offers is made from the command line, and deleted again.
TEST_F(CliSimTest, CreateEachLevel) {
  LoadDisks(8);
  struct {
    const char* line;
    const char* type;  // the Type column of "query arrays"
  } cases[] = {
      {"create RAID0 disks=1/1,1/2 name=L0", "RAID0"},
      {"create RAID1 disks=1/1,1/2 name=L1", "RAID1"},
      {"create RAID3 disks=1/1,1/2,1/3 name=L3 init=quick", "RAID3"},
      {"create RAID5 disks=1/1,1/2,1/3 name=L5 init=quick", "RAID5"},
      {"create RAID6 disks=1/1,1/2,1/3,1/4 name=L6 init=quick", "RAID6"},
      {"create JBOD disks=1/1,1/2 name=LJ", "JBOD"},
      {"create RAID10 disks=1/1,1/2,1/3,1/4 name=L10", "RAID10"},
      {"create RAID50 disks=1/1,1/2,1/3,1/4,1/5,1/6 matrix=3*2 name=L50 init=quick", "RAID50"},
  };
  for (const auto& c : cases) {
    const Reply made = Run(c.line);
    EXPECT_EQ(made.result, 0) << c.line << ": " << made.text;
    EXPECT_EQ(made.text, "") << c.line;
    const Reply arrays = Run("query arrays");
    const std::string row = arrays.text.substr(arrays.text.find(std::string(78, '-')) + 79);
    EXPECT_EQ(row.rfind("1 ", 0), 0u) << c.line << "\n" << arrays.text;
    EXPECT_NE(row.find(std::string(" ") + c.type + " "), std::string::npos) << c.line << "\n" << arrays.text;
    const Reply gone = Run("delete 1");
    EXPECT_EQ(gone.result, 0) << c.line << ": " << gone.text;
    EXPECT_EQ(ArrayCount(), 0) << c.line;
  }
}

}  // namespace

// A key given without its value is not read as the default it stands for.
TEST_F(CliSimTest, CreateRefusesAKeyWithoutItsValue) {
  for (const char* line : {"create RAID1 disks=1/1,1/2 capacity", "create RAID1 disks=1/1,1/2 cp",
                           "create RAID1 disks=1/1,1/2 init", "create RAID1 disks=1/1,1/2 name"}) {
    LoadDisks(8, {}, kCaps);
    const Reply r = Run(line);
    EXPECT_EQ(r.result, -1) << line << ": " << r.text;
    EXPECT_EQ(ArrayCount(), 0) << line << " made an array";
  }
}

}  // namespace zb
