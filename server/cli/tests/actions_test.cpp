// The array and device actions against the simulated controller: delete, init, rebuild, verify,
// OCE/ORLM, unplug and rescan, with their exact error lines; rights; limits per driver.
#include <gtest/gtest.h>

#include <string>

#include "server/cli/core/cli_help.h"
#include "server/cli/core/cli_level_limits.h"
#include "server/cli/tests/cli_sim_fixture.h"
#include "server/core/access/user_record.h"

namespace zb {

namespace {

using cli_test::CliSimTest;
using cli_test::Reply;
using model_test::ArraySpec;

ArraySpec Array(const char* level, const char* name, const char* members, const char* extra = "") {
  return ArraySpec{level, name, members, 0, extra};
}

TEST_F(CliSimTest, ActionErrorLines) {
  LoadDisks(6, {Array("RAID 1", "Data", "[0,1]"), Array("RAID 1/0", "Ten", "[2,3,4,5]")});
  struct {
    const char* line;
    int result;
    std::string text;
  } cases[] = {
      {"delete", -1, GetCliHelpText("delete")},
      {"delete 1/1", -1, "ERROR: The device is not a spare!\n"},
      {"delete 1/9", -1, "ERROR: Invalid device id! \n"},
      {"delete 7", -1, "ERROR: Invalid device id.\n\n"},
      {"init", -1, GetCliHelpText("init")},
      {"init x", -1, "ERROR: Invalid device id!\n"},
      {"init 1-1", -1, "ERROR: Can not init sub-array!\n"},
      {"init 7", -1, "ERROR: Invalid array id!\n"},
      {"init 1/9", -1, "ERROR: Invalid device id! \n"},
      {"rebuild", -1, GetCliHelpText("rebuild")},
      {"rebuild 1 go", -1, "ERROR: Unknown word go of rebuild! Allowed: start, stop or a disk id\n"},
      {"rebuild 1 Stop", -1, "ERROR: Unknown word Stop of rebuild! Allowed: start, stop or a disk id\n"},
      {"rebuild 1", -1, "ERROR: Invaild operation!\n"},
      {"rebuild 9", -1, "ERROR: Invalid array id!\n"},
      {"rebuild 1 1/9", -1, "ERROR: Invalid device id or array id\n\n"},
      {"rebuild 1 1/1/1", -1, "ERROR: Invalid device id or array id\n\n"},
      {"verify", -1, GetCliHelpText("verify")},
      {"verify 9", -1, "ERROR: Invalid array id!\n"},
      {"OCE/ORLM", -1, GetCliHelpText("OCE/ORLM")},
      {"OCE/ORLM 1 halt", -1, "ERROR: Unknown word halt of OCE/ORLM! Allowed: start or stop\n"},
      {"OCE/ORLM 9", -1, "ERROR: Invalid device id!\n"},
      {"OCE/ORLM 1/1", -1, "ERROR: Invalid device id!\n"},
      {"unplug", -1, GetCliHelpText("unplug")},
      {"unplug 1/2 3", -1, GetCliHelpText("unplug")},
      {"unplug 1/9", -1, "ERROR: Invalid device id!\n"},
      {"unplug 9", -1, "ERROR: Invalid device id!\n"},
      {"Delete 1", -1, "ERROR: Unknown command Delete .\n"},
  };
  for (const auto& c : cases) {
    const Reply r = Run(c.line);
    EXPECT_EQ(r.result, c.result) << c.line;
    EXPECT_EQ(r.text, c.text) << c.line;
  }
  EXPECT_EQ(ArrayCount(), 2);
}

TEST_F(CliSimTest, DeleteArraysAndSpares) {
  LoadDisks(5, {Array("RAID 1", "Data", "[0,1]"), Array("RAID 0", "Fast", "[2,3]")});
  // Without array rights the array stays.
  Reply r = Run("delete 1", SpareRights | TaskRight);
  EXPECT_EQ(r.result, -1);
  EXPECT_EQ(r.text, "ERROR: Insufficient privilege!\n");
  EXPECT_EQ(ArrayCount(), 2);

  r = Run("delete 1", ArrayRights, "operator");
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(ArrayCount(), 1);
  EXPECT_EQ(Posted().back(), "User operator delete RAID 1 (Mirroring) Array 'Data' Succeed.  ");
  // The remaining array moved up to number 1.
  EXPECT_STREQ(Info(Id("1")).array.name, "Fast");

  // An array the driver says is in use stays.
  ASSERT_EQ(nvlsim_set_in_use(Id("1"), 1), 0);
  r = Run("delete 1");
  EXPECT_EQ(r.text, "ERROR: Array may be in use.\n");
  EXPECT_EQ(ArrayCount(), 1);
  ASSERT_EQ(nvlsim_set_in_use(Id("1"), 0), 0);

  ASSERT_EQ(Run("create spare disks=1/5").result, 0);
  r = Run("delete 1/5", SpareRights);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(Info(Id("1/5")).disk.flags & 0x80000000u, 0u);
}

TEST_F(CliSimTest, TasksStartAndStop) {
  LoadDisks(7, {Array("RAID 5", "Par", "[0,1,2]"), Array("RAID 1", "Mirror", "[3,4]", "\"stale_members\": [1]")});
  // verify 1 starts, verify 1 stop aborts; any other word is refused and aborts nothing.
  Reply r = Run("verify 1");
  EXPECT_EQ(r.result, 0) << r.text;
  EXPECT_NE(Info(Id("1")).array.state & 0x100u, 0u);
  r = Run("verify 1 halt");
  EXPECT_EQ(r.result, -1) << r.text;
  EXPECT_EQ(r.text, "ERROR: Unknown word halt of verify! Allowed: start or stop\n");
  EXPECT_NE(Info(Id("1")).array.state & 0x100u, 0u);
  r = Run("verify 1 stop");
  EXPECT_EQ(r.result, 0) << r.text;
  EXPECT_EQ(Info(Id("1")).array.state & 0x100u, 0u);

  // A critical array rebuilds; stop pauses it.
  r = Run("rebuild 2");
  EXPECT_EQ(r.result, 0) << r.text;
  EXPECT_EQ(Info(Id("2")).array.state & 0x6u, 0x6u);
  r = Run("rebuild 2 stop");
  EXPECT_EQ(r.result, 0) << r.text;
  EXPECT_EQ(Info(Id("2")).array.state & 0x4u, 0u);

  // Initialising a free disk; a member disk in use is refused before it is written.
  r = Run("init 1/6");
  EXPECT_EQ(r.result, 0) << r.text;
  EXPECT_EQ(r.text, "");
  r = Run("init 1 stop");
  EXPECT_EQ(r.text, "ERROR: Stop Initailizing failed.\n");
}

TEST_F(CliSimTest, RebuildWithADiskAndInitOfDisksInUse) {
  LoadDisks(4, {Array("RAID 1", "Mirror", "[0,1]")}, "{\"flags\": 27}");
  ASSERT_EQ(nvlsim_pull_disk(Id("1/2")), 0);  // the mirror lost a member
  ASSERT_EQ(nvlsim_set_in_use(Id("1/4"), 1), 0);
  Reply r = Run("init 1/4");
  EXPECT_EQ(r.result, -1);
  EXPECT_EQ(r.text, "ERROR: Device 'Device_1_4' can't be removed from the system. It is possible in use.\n");
  r = Run("rebuild 1 1/4");
  EXPECT_EQ(r.result, -1);
  EXPECT_EQ(r.text, "ERROR: Device 'Device_1_4' can't be removed from the system. It is possible in use.\n");
  r = Run("rebuild 1 1/3");
  EXPECT_EQ(r.result, 0) << r.text;
  EXPECT_EQ(r.text, "");
}

TEST_F(CliSimTest, UnplugAndRescan) {
  LoadDisks(3, {Array("RAID 1", "Data", "[0,1]")}, "{\"flags\": 27}");
  Reply r = Run("unplug 1/3");
  EXPECT_EQ(r.result, 0) << r.text;
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(Id("1/3"), 0u);  // gone from the names
  r = Run("rescan now please");
  EXPECT_EQ(r.result, -1);
  EXPECT_EQ(r.text, "ERROR: Unknown word now of rescan! Allowed: rescan takes no words\n");
  r = Run("rescan");
  EXPECT_EQ(r.text, "");
  ASSERT_EQ(nvlsim_set_in_use(Id("1"), 1), 0);
  r = Run("unplug 1");
  EXPECT_EQ(r.result, -1);
  EXPECT_EQ(r.text, "ERROR: Array maybe in use now! \n");
  ASSERT_EQ(nvlsim_set_in_use(Id("1/1"), 1), 0);
  r = Run("unplug 1/1");
  EXPECT_EQ(r.text, "ERROR: Device maybe in use now! \n");
}

TEST_F(CliSimTest, LevelLimitsGrowPerDriverAndStartAfreshOnAnother) {
  const char* wb = "{\"types\": [{\"level\": \"RAID 5\", \"max_members\": 16, \"cache\": 4}]}";
  const char* none = "{\"types\": [{\"level\": \"RAID 5\", \"max_members\": 8, \"cache\": 0}]}";
  LoadDisks(3, {}, wb);
  ResetCliLevelLimits();  // earlier tests of this process served the same driver
  ASSERT_EQ(PrepareCli(), 0);
  EXPECT_EQ(CliLevelLimits.maxMembers[kCliRaid5], 16);
  EXPECT_EQ(CliLevelLimits.cacheMask[kCliRaid5], 4);
  EXPECT_EQ(CliLevelLimits.maxMembers[kCliRaid0], 0);
  // The same driver reporting NONE only: the bits reported before stay.
  LoadDisks(3, {}, none);
  ASSERT_EQ(PrepareCli(), 0);
  EXPECT_EQ(CliLevelLimits.maxMembers[kCliRaid5], 8);
  EXPECT_EQ(CliLevelLimits.cacheMask[kCliRaid5], 5);
  // Serving another driver starts the limits afresh.
  SetServerDriver("nvliop", 3);
  ASSERT_EQ(PrepareCli(), 0);
  EXPECT_EQ(CliLevelLimits.cacheMask[kCliRaid5], 1);
  SetServerDriver("nvliop", 0);
}

}  // namespace

}  // namespace zb

namespace zb {
namespace {

// A state word the command does not know acts on nothing: a misspelt "start" never stops a check
// or an initialisation that is running.
TEST_F(CliSimTest, UnknownStateWordsAreRefusedAndActOnNothing) {
  LoadDisks(3, {Array("RAID 5", "Par", "[0,1,2]")});
  ASSERT_EQ(Run("verify 1").result, 0);
  ASSERT_NE(Info(Id("1")).array.state & 0x100u, 0u);
  for (const char* line : {"verify 1 strat", "verify 1 Start", "verify 1 start extra"}) {
    const Reply r = Run(line);
    EXPECT_EQ(r.result, -1) << line;
    EXPECT_NE(r.text.find("ERROR"), std::string::npos) << line << ": " << r.text;
    EXPECT_NE(Info(Id("1")).array.state & 0x100u, 0u) << line << " stopped the verify";
  }
  const Reply init = Run("init 1 strat");
  EXPECT_EQ(init.result, -1);
  EXPECT_EQ(init.text.find("Stop Initailizing"), std::string::npos) << "init 1 strat took the stop path: " << init.text;
}


// Words after the ones a command takes are refused, not skipped: "delete 1 2" does not delete
// array 1 alone, "init 1/3 stop" does not start writing disk 1/3, "rescan now" and "events clear all"
// do nothing.
TEST_F(CliSimTest, ExtraWordsAreRefusedBeforeAnyAction) {
  LoadDisks(5, {Array("RAID 1", "Data", "[0,1]")});
  for (const char* line : {"delete 1 2", "delete 1 force", "init 1/3 stop", "init 1/3 strat", "rescan now",
                           "OCE/ORLM 1 start extra", "verify 1 start extra", "rebuild 1 1/3 extra"}) {
    const Reply r = Run(line);
    EXPECT_EQ(r.result, -1) << line << ": " << r.text;
    EXPECT_EQ(ArrayCount(), 1) << line;
  }
}

}  // namespace
}  // namespace zb
