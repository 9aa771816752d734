// Initialising disks and starting or stopping a disk check through devman.cgi, against the
// simulated machine and the process's disk-check table (no worker thread: nothing steps).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nvlio/nvlsim.h"
#include "server/core/access/user_record.h"
#include "server/model/diskcheck/check_disk.h"
#include "server/model/raid_system.h"
#include "server/pages/arrays/tests/arrays_test_support.h"
#include "server/pages/devices/device_manager.h"
#include "server/views/tests/views_test_support.h"

namespace zb {

namespace {

using arrays_test::DiskId;
using arrays_test::Hex;
using arrays_test::Show;
using arrays_test::ShowLine;
using arrays_test::Messages;
using Doc = std::unique_ptr<PageDocument>;
using Lines = std::vector<std::string>;

constexpr const char* kUninitialised = "ZS000025";
constexpr const char* kFree = "ZS000017";

// The check table belongs to the process, not to the simulated machine, so it is reset on its own
// before each test, and again afterwards so that no job is left for other tests.
class DiskInitCheckTest : public views_test::ModelTest {
 protected:
  const char* Scenario() const override { return "array-states.json"; }
  void SetUp() override {
    Reload();
    ModelTest::SetUp();
    ResetAllCheckDisk();
  }
  void TearDown() override {
    ResetAllCheckDisk();
    ModelTest::TearDown();
  }
  Doc Run(const std::map<std::string, std::string>& params) {
    auto request = arrays_test::Request(params);
    SessionInfo session = arrays_test::Session(DeviceRights);
    return Doc(ManageDevices(arrays_test::Handler(), request.get(), &session));
  }
};

// The scenario has one uninitialised disk, and the list must hold exactly that id.
TEST_F(DiskInitCheckTest, ShowInitDisksListsTheUninitialisedDisk) {
  Doc doc = Run({{"func", "ShowInitDisks"}});
  ASSERT_NE(doc, nullptr);
  EXPECT_NE(doc->Path().find("initdisks.xml"), std::string::npos);
  EXPECT_STREQ(doc->root->Attribute("title"), "Initialize Devices");
  const tinyxml2::XMLElement* disks = arrays_test::At(doc.get(), "nvl_raid/disks");
  ASSERT_NE(disks, nullptr);
  char id[24];
  std::snprintf(id, sizeof id, "disk_%x", DiskId(kUninitialised));
  EXPECT_EQ(arrays_test::DiskIds(disks), Lines{id});
  EXPECT_EQ(Messages(doc.get()), Lines{});
}

// Parameters are taken in name order: the leading zero puts check_disk_0fff0 before an id that
// starts with another digit. Both disks are tried, yet only one message appears, so the first
// disk's failure neither stops the second nor stays on the page.
TEST_F(DiskInitCheckTest, InitialisedDiskLeavesTheListAndTheLastTextIsShown) {
  const uint32_t id = DiskId(kUninitialised);
  ASSERT_NE(ShowLine(kUninitialised).find("uninitialized"), std::string::npos);
  // The unknown disk 0fff0 sorts first and fails; the message is the second disk's text, as an error.
  Doc doc = Run({{"func", "InitDisks"}, {"check_disk_0fff0", "on"}, {"check_disk_" + Hex(id), "on"}});
  ASSERT_EQ(Messages(doc.get()).size(), 1u);
  EXPECT_EQ(Messages(doc.get())[0], "error: " + RaidSystem::GetInstance()->GetResultText());
  EXPECT_EQ(ShowLine(kUninitialised).find("uninitialized"), std::string::npos) << ShowLine(kUninitialised);

  doc = Run({{"func", "ShowInitDisks"}});
  // With no uninitialised disk left, the func answers the array page with an error instead of an
  // empty list.
  EXPECT_EQ(Messages(doc.get()), Lines{"error: No devices need initializing."});
  EXPECT_NE(arrays_test::At(doc.get(), "nvl_raid/logicals"), nullptr);  // the array page
}

// Covers no tick at all, and one bad tick beside a good one. The bad names are a missing number,
// the two excluded ids and a trailing character that is not hexadecimal; each message quotes the
// name.
TEST_F(DiskInitCheckTest, InitDisksWithoutADiskIsAParameterError) {
  Doc none = Run({{"func", "InitDisks"}});
  EXPECT_EQ(Messages(none.get()), Lines{"error: Parameter error: no disk is ticked; at least one disk must be ticked."});
  // A tick that names no device refuses the request, whatever else is ticked beside it.
  const std::string good = "check_disk_" + Hex(DiskId(kUninitialised));
  for (const char* bad : {"check_disk_", "check_disk_0", "check_disk_ffffffff", "check_disk_1x"}) {
    Doc doc = Run({{"func", "InitDisks"}, {good, "on"}, {bad, "on"}});
    EXPECT_EQ(Messages(doc.get()), Lines{"error: Parameter error: Invalid disk tick '" + std::string(bad) + "': an id of the form name_<n> with n a hexadecimal number up to fffffffe is allowed."});
  }
  // The good tick came with each of the refused requests, so a disk that is still uninitialised
  // shows that the ticks are checked before a disk is touched.
  EXPECT_NE(ShowLine(kUninitialised).find("uninitialized"), std::string::npos);
}

// Follows two disks through the table: a starts without the fix field and gets flag 0, b starts
// with fix 1. No worker steps the table, so a job stays Queued while the test examines it.
TEST_F(DiskInitCheckTest, CheckStartsOnceWithItsRepairFlagAndStops) {
  const uint32_t a = DiskId(kFree);
  const uint32_t b = DiskId(kUninitialised);
  Doc doc = Run({{"func", "ChkStart"}, {"devid", "disk_" + Hex(a)}});
  EXPECT_EQ(Messages(doc.get()), Lines{"info: The surface check of disk 1/17 ZB-HD500S has been started."});
  CheckDiskJob job;
  ASSERT_EQ(GetCheckDiskStatus(a, &job), 0);
  EXPECT_EQ(job.fix, 0);
  EXPECT_EQ(job.state, CheckDiskState::Queued);

  Run({{"func", "ChkStart"}, {"devid", "disk_" + Hex(b)}, {"fix", "1"}});
  ASSERT_EQ(GetCheckDiskStatus(b, &job), 0);
  EXPECT_EQ(job.fix, 1);
  // A second start of the same disk changes nothing and says why.
  doc = Run({{"func", "ChkStart"}, {"devid", "disk_" + Hex(b)}, {"fix", "0"}});
  EXPECT_EQ(Messages(doc.get()), Lines{"error: The surface check of disk 1/25 ZB-HD500S was not started: the disk already has a "
                                       "check, cannot be read, or 16 checks are queued."});
  ASSERT_EQ(GetCheckDiskStatus(b, &job), 0);
  // The repeated request asked for fix 0; a 1 here shows that the queued job was not altered.
  EXPECT_EQ(job.fix, 1);
  // Slots count from 0; a was started first, so b sits in slot 1 and the refused start has not
  // moved it.
  EXPECT_EQ(FindCheckDiskSlot(b), 1);

  doc = Run({{"func", "ChkStop"}, {"devid", "disk_" + Hex(a)}});
  EXPECT_EQ(Messages(doc.get()), Lines{"info: The surface check of disk 1/17 ZB-HD500S has been stopped."});
  // -1 means that no slot holds the disk.
  EXPECT_EQ(FindCheckDiskSlot(a), -1);
  // Stopping a disk without a check says so.
  doc = Run({{"func", "ChkStop"}, {"devid", "disk_" + Hex(a)}});
  EXPECT_EQ(Messages(doc.get()), Lines{"error: The surface check of disk 1/17 ZB-HD500S was not stopped: the disk has no check."});
  // Both stop requests named a, so b's job must still be there.
  EXPECT_NE(FindCheckDiskSlot(b), -1);
}

}  // namespace

}  // namespace zb
