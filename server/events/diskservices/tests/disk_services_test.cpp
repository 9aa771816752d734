// The scheduler's disk hooks after registration: a surface-check task queues a check of its disk
// (repairing when the task asks), a S.M.A.R.T. task reports a missing disk, a health task runs the
// pass.
#include <gtest/gtest.h>

#include "server/events/diskservices/disk_services.h"
#include "server/events/tasks/scheduler_hooks.h"
#include "server/model/diskcheck/check_disk.h"
#include "server/model/tests/array_ops_fixture.h"

namespace zb {

namespace {

const bool kRegistered = model_test::RegisterFolderEnvironment();

class DiskServicesTest : public ops_test::OpsTest {};

TEST_F(DiskServicesTest, SchedulerHooksReachTheDiskServices) {
  Load(model_test::ScenarioText(2, {}));
  RaidSystem::GetInstance()->Invalidate();
  ResetAllCheckDisk();
  RegisterDiskServices();
  const SchedulerHooks hooks = GetSchedulerHooks();
  ASSERT_NE(hooks.startCheckDisk, nullptr);
  ASSERT_NE(hooks.checkDiskHealth, nullptr);
  ASSERT_NE(hooks.checkDeviceSmart, nullptr);

  EXPECT_EQ(hooks.startCheckDisk(Disk(1), 1, 1), 0);
  CheckDiskJob job{};
  ASSERT_EQ(GetCheckDiskStatus(Disk(1), &job), 0);
  EXPECT_EQ(job.fix, 1);
  EXPECT_EQ(job.requester, 1);
  EXPECT_EQ(job.state, CheckDiskState::Queued);
  EXPECT_EQ(hooks.startCheckDisk(Disk(1), 1, 0), -1);  // already queued

  EXPECT_EQ(hooks.checkDeviceSmart(Disk(0)), 0);
  EXPECT_EQ(hooks.checkDeviceSmart(0x7777), -1);
  ServerState.tempThreshold = 140;
  hooks.checkDiskHealth();  // default disks: cool and sound, nothing logged
  for (const ops_test::Posted& p : PostedSinceLoad()) ADD_FAILURE() << p.type << " " << p.text;
  ResetAllCheckDisk();
}

}  // namespace

}  // namespace zb
