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
TEST_F(RecoveryNeighbourTest, AStartLeavesAnotherWritersUntaggedRecordAlone) {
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

}  // namespace

}  // namespace zb
