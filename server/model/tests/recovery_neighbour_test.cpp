// A second review of the recovery area's start: the clean-up of a record whose tag a cut change
// took away must not take another writer's record that looks the same. Another program that writes
// records in the same form (its tag away while it changes one where it lies) may be in the middle
// of its own write when this server starts; this server never cut a write of its own (no note was
// ever kept), and still the other program's record is its own to finish.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "nvlio/nvlio.h"
#include "nvlio/nvlsim.h"
#include "server/core/runtime/data_paths.h"
#include "server/model/array_recovery.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_system.h"
#include "server/model/tests/model_test_env.h"
#include "server/model/tests/recovery_fixture.h"
#include "server/model/tests/sim_session.h"

namespace zb {

namespace {

using namespace model_test;

const bool kEnvironment = model_test::RegisterFolderEnvironment();

class RecoveryNeighbourTest : public RecoveryFlashTest {};

// Another writer's 2,048-byte record in the middle of a change where it lies: tag's first byte 0,
// a short name, two members: the shape of this server's record cut during a rename.
Image OtherWritersUntaggedRecord() {
  Image r = Foreign(2048, "OTHER", 11);
  r[0] = 0;
  r[offsetof(ArrayRecoveryRecord, memberCount)] = 2;
  r[offsetof(ArrayRecoveryRecord, totalDisks)] = 0;
  return r;
}

// The server keeps its record at 996 and never cut a write; another program's record after it has
// its tag away (that program is changing it), and a foreign record follows. A start (settle, then
// a new model) must leave every byte from 3,044 on as it was: the other program finishes its own
// write, and its record and the one after it are found again.
// Open fault, kept disabled until it is fixed: a start frees such a record by its shape alone (the
// rule that gives back the place of this server's own record when its note was lost).
TEST_F(RecoveryNeighbourTest, DISABLED_AStartLeavesAnotherWritersUntaggedRecordAlone) {
  SimSession session(FolderPath(), ScenarioText(4, {{"RAID 1", "NewPair", "[0,1]", 20, ""}}));
  ASSERT_TRUE(session.Opened());
  const int area = AreaOffsetOf(0);
  PutFlash(0, area, Foreign(996, "FOREIGN", 2));
  auto root = std::make_unique<RaidSystem>();
  ASSERT_EQ(Walked(AreaNow(area)), (Names{"FOREIGN", "NewPair"}));
  PutFlash(0, area + 3044, OtherWritersUntaggedRecord());
  PutFlash(0, area + 5092, Foreign(1500, "AFTER", 4));
  const Image before = AreaNow(area);
  ASSERT_NE(::access((RecoveryListPath() + ".pending").c_str(), F_OK), 0) << "this server cut no write";
  ::testing::internal::CaptureStderr();
  root.reset();
  ForgetRecoveryAreas();  // the start
  root = std::make_unique<RaidSystem>();
  ::testing::internal::GetCapturedStderr();
  const Image after = AreaNow(area);
  EXPECT_TRUE(std::equal(before.begin() + 3044, before.end(), after.begin() + 3044))
      << "another writer's bytes after the server's record changed at the start";
  Image restored = before;  // once the other program puts its tag back, both its records are there
  restored[3044] = static_cast<unsigned char>(kRecoveryTag & 0xFF);
  PutFlash(0, area + 3044, Image(restored.begin() + 3044, restored.begin() + 3045));
  EXPECT_EQ(Walked(AreaNow(area)), (Names{"FOREIGN", "NewPair", "OTHER", "AFTER"}));
}

// A rename of the server's record at 996 in an area of sixteen records (it can only change where it
// lies), cut after n chunks; the start's settling of that cut write is itself cut after m chunks,
// and the machine starts once more. At every step a reader finds no record torn between the two
// names and no foreign byte changed (the records after it may stay hidden until the next start, as
// the cut write itself left them); after the last start the records are all found again, the
// array's under its new name once.
TEST_F(RecoveryNeighbourTest, ASecondCutWhileTheStartSettlesLeavesNoTornRecord) {
  Image foreign;
  for (int i = 0; i < 14; ++i) {
    const Image r = Foreign(2048, "T" + std::to_string(i), static_cast<unsigned char>(20 + i));
    foreign.insert(foreign.end(), r.begin(), r.end());
  }
  for (int first = 1; first <= 4; ++first) {
    for (int second = 0; second <= 4; ++second) {
      SCOPED_TRACE("the rename cut after " + std::to_string(first) + " chunks, its settling after " +
                   std::to_string(second));
      SimSession session(FolderPath(), ScenarioText(4, {{"RAID 1", "NewPair", "[0,1]", 20, ""}}));
      ASSERT_TRUE(session.Opened());
      const int area = AreaOffsetOf(0);
      PutFlash(0, area, Foreign(996, "FOREIGN", 2));
      auto root = std::make_unique<RaidSystem>();
      PutFlash(0, area + 3044, foreign);
      const Image before = AreaNow(area);
      Names names = Walked(before);
      ASSERT_EQ(names.size(), 16u);
      ::testing::internal::CaptureStderr();
      ASSERT_EQ(nvlsim_stop_flash_after(first), 0);
      root->RenameArray(IdOf(*root, "NewPair"), "Renamed");
      root.reset();
      ASSERT_EQ(nvlsim_stop_flash_after(-1), 0);
      const Image cut = AreaNow(area);
      ASSERT_EQ(nvlsim_stop_flash_after(second), 0);
      ForgetRecoveryAreas();  // the start, cut while it settles
      ASSERT_EQ(nvlsim_stop_flash_after(-1), 0);
      const Image cutAgain = AreaNow(area);
      ForgetRecoveryAreas();  // the next start
      root = std::make_unique<RaidSystem>();
      ::testing::internal::GetCapturedStderr();
      const Image after = AreaNow(area);
      const Image was = RecordBytesAt(before, 996);
      names[1] = "Renamed";
      EXPECT_EQ(Walked(after), names);
      const Image will = RecordBytesAt(after, 996);
      for (const Image* step : {&cut, &cutAgain, &after}) {
        EXPECT_TRUE(NoMixedRecordAt(*step, 996, {was, will}));
        EXPECT_TRUE(ChangedOnlyAt(before, *step, {996}));
      }
    }
  }
}

// The same rename cut after its first chunk (the record's tag is away, the fourteen records after
// it are hidden); at the start the flash does not answer reads for a moment (the next eight reads
// fail). Once the flash answers again, in this very run, every record is found again, the array's
// under its new name once, and no foreign byte changed.
TEST_F(RecoveryNeighbourTest, AReadFailureAtTheStartStillFindsEveryRecordAgain) {
  Image foreign;
  for (int i = 0; i < 14; ++i) {
    const Image r = Foreign(2048, "T" + std::to_string(i), static_cast<unsigned char>(20 + i));
    foreign.insert(foreign.end(), r.begin(), r.end());
  }
  SimSession session(FolderPath(), ScenarioText(4, {{"RAID 1", "NewPair", "[0,1]", 20, ""}}));
  ASSERT_TRUE(session.Opened());
  const int area = AreaOffsetOf(0);
  PutFlash(0, area, Foreign(996, "FOREIGN", 2));
  auto root = std::make_unique<RaidSystem>();
  PutFlash(0, area + 3044, foreign);
  const Image before = AreaNow(area);
  Names names = Walked(before);
  ASSERT_EQ(names.size(), 16u);
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(nvlsim_stop_flash_after(1), 0);
  root->RenameArray(IdOf(*root, "NewPair"), "Renamed");
  root.reset();
  ASSERT_EQ(nvlsim_stop_flash_after(-1), 0);
  ASSERT_LT(Walked(AreaNow(area)).size(), 16u) << "the cut left the tag standing";
  ASSERT_EQ(::access((RecoveryListPath() + ".pending").c_str(), F_OK), 0) << "the cut write has its note";
  ASSERT_EQ(nvlsim_fail_call("nvl_flash_read_buf", 8), 0);
  ForgetRecoveryAreas();  // the start, while the flash does not answer
  ASSERT_EQ(nvlsim_fail_call("nvl_flash_read_buf", 0), 0);
  root = std::make_unique<RaidSystem>();  // the flash answers again: the model reads the area
  ::testing::internal::GetCapturedStderr();
  const Image after = AreaNow(area);
  names[1] = "Renamed";
  EXPECT_EQ(Walked(after), names) << "records stay hidden although the flash answers again";
  EXPECT_TRUE(ChangedOnlyAt(before, after, {996}));
}

}  // namespace

}  // namespace zb
