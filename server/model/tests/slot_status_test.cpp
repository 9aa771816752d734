// Enclosure slot status: the status word from disk flags and array states, and the words that reach
// the enclosure processor's slot table through the shipped enclosure script (whose ".apply" writes
// slot $s of controller 0), for every disk, one array, and channel by channel without enclosure
// support.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "bayctl/bayctl.h"
#include "nvlio/nvlio.h"
#include "nvlio/nvlsim.h"
#include "server/core/runtime/server_state.h"
#include "server/model/device_api.h"
#include "server/model/slot_status.h"
#include "server/model/tests/model_test_env.h"
#include "server/model/tests/sim_session.h"

namespace zb {

namespace {

// As a namespace-scope initializer this runs during static initialization, ahead of the fixture
// below, which asks the folder environment for its path.
const bool kEnvironment = model_test::RegisterFolderEnvironment();

// Pure mapping, so no session is needed. The bits found for flags and for states are ORed: a spare
// (0x100) in a verifying array (0x20) gives 0x120. Several states may share one bit, as foreground
// initialisation and expansion both give 0x4. 0x1 is expected only where nothing else matched,
// even if the inputs are not zero, and a disabled disk yields 0x2 whatever its array does.
TEST(SlotStatusWord, FromDiskFlagsAndArrayStates) {
  struct Case {
    uint32_t flags, states, expected;
    const char* what;
  };
  const Case cases[] = {
      {NVL_DISK_SPARE, 0, 0x100, "a spare in no array"},
      {0, NVL_ARRAY_CRITICAL | NVL_ARRAY_TASK_RUNNING, 0x14, "member of a critical array that rebuilds"},
      {NVL_DISK_DISABLED, NVL_ARRAY_CRITICAL | NVL_ARRAY_TASK_RUNNING, 0x2, "a disabled member: states not looked at"},
      {0, 0, 0x1, "a healthy member of a normal array"},
      {NVL_DISK_UNINITIALIZED | NVL_DISK_PORT_LOCATION, 0, 0x80, "an uninitialised disk"},
      {0, NVL_ARRAY_DISABLED, 0x8, "member of a disabled array"},
      {0, NVL_ARRAY_NEED_REBUILD | NVL_ARRAY_TASK_RUNNING, 0x204, "member of an array that rebuilds"},
      {0, 0x80, 0x10, "state bit 0x80 counts as critical"},
      {0, NVL_ARRAY_VERIFYING, 0x20, "member of an array being verified"},
      {0, NVL_ARRAY_FG_INIT | NVL_ARRAY_EXPANDING, 0x4, "foreground initialisation and expansion"},
      {0, NVL_ARRAY_NEED_MIGRATE | NVL_ARRAY_NEED_INIT, 0x200, "waiting for migration or initialisation"},
      {NVL_DISK_SPARE, NVL_ARRAY_VERIFYING, 0x120, "both tables together"},
      {NVL_DISK_SAS | NVL_DISK_SSD, NVL_ARRAY_HAS_RECOVERY, 0x1, "bits of neither table"},
  };
  for (const Case& c : cases) EXPECT_EQ(MapDeviceStateToSlotStatus(c.flags, c.states), c.expected) << c.what;
}

// One controller with the enclosure processor and sixteen channels; disks one per channel: a normal
// RAID 5 (0-2), a RAID 1 that rebuilds (3-4), a RAID 5 being verified (5-7), a spare (8), an
// uninitialised disk (9).
std::string Scenario() {
  std::string disks;
  for (int i = 0; i < 10; ++i) {
    // The std::string in the middle is required: without it the first + would have two C strings
    // as operands. Channel and serial both follow i, so a slot index in the tests is also the
    // disk's index here.
    disks += (i ? ", " : "") + std::string("{\"channel\": ") + std::to_string(i) +
             ", \"model\": \"ZB-HD1000S\", \"serial\": \"ZS" + std::to_string(i) + "\", \"capacity_gb\": 1000" +
             (i == 8 ? ", \"spare\": true" : "") + (i == 9 ? ", \"uninitialized\": true" : "") + "}";
  }
  // With the manual clock the rebuild and the verify stay at their given progress, so the expected
  // words do not depend on how long a test takes.
  return "{\"clock\": \"manual\", \"drivers\": [{\"name\": \"nvliop\", \"controllers\": [{\"scsi_port\": 0, "
         "\"model\": \"ZephonBay 5805A\", \"channels\": 16, \"enclosure_processor\": {\"address\": 0}, "
         "\"parameters\": {\"Auto Rebuild\": 0}, \"disks\": [" +
         disks +
         "], \"arrays\": ["
         "{\"name\": \"Normal\", \"level\": \"RAID 5\", \"members\": [0, 1, 2]}, "
         "{\"name\": \"Mirror\", \"level\": \"RAID 1\", \"members\": [3, 4], \"stale_members\": [1], "
         "\"task\": {\"kind\": \"rebuild\", \"progress\": 2000, \"running\": true}}, "
         "{\"name\": \"Checked\", \"level\": \"RAID 5\", \"members\": [5, 6, 7], "
         "\"task\": {\"kind\": \"verify\", \"progress\": 1000, \"running\": true}}]}]}]}";
}

// Reads all sixteen words straight from the driver, so it works whatever sepReady says. A failed
// transaction is reported with EXPECT because ASSERT cannot be used in a function that returns a
// value.
std::array<uint32_t, 16> SlotTable() {
  const uint8_t frame[12] = {0, 0x00, 0x04, 0, 0x3C, 0x12, 0, 0, 64, 0, 0, 0};
  uint8_t reply[64] = {};
  uint32_t received = 0;
  EXPECT_EQ(nvl_i2c_transaction(frame, sizeof frame, reply, sizeof reply, &received), 0);
  std::array<uint32_t, 16> words{};
  // Words arrive most significant byte first: 00 00 02 04 becomes 0x204. Widening to uint32_t
  // before the shift keeps a high top byte from overflowing a signed int.
  for (size_t i = 0; i < 16; ++i)
    words[i] = uint32_t{reply[4 * i]} << 24 | uint32_t{reply[4 * i + 1]} << 16 | uint32_t{reply[4 * i + 2]} << 8 |
               reply[4 * i + 3];
  return words;
}

// Overwrites every slot with one word, appending 64 data bytes to the 12-byte header in the byte
// order SlotTable decodes. The ASSERT leaves only this helper; the calling test goes on.
void FillSlotTable(uint32_t word) {
  std::vector<uint8_t> frame = {0, 0x00, 0x04, 0, 0x3B, 0x12, 0, 0, 64, 0, 0, 0};
  for (int i = 0; i < 16; ++i)
    for (int b = 3; b >= 0; --b) frame.push_back(static_cast<uint8_t>(word >> (8 * b)));
  ASSERT_EQ(nvl_i2c_transaction(frame.data(), static_cast<uint32_t>(frame.size()), nullptr, 0, nullptr), 0);
}

// Returns 0 when no disk is found, an id that GetSlotStatus answers with -2. Devices whose
// information cannot be read are skipped.
uint32_t DiskOnChannel(int channel) {
  uint32_t ids[64];
  const int n = nvl_get_physical_devices(ids, 64);
  for (int i = 0; i < n; ++i) {
    NvlDeviceInfoV4 info;
    std::memset(&info, 0, sizeof info);
    if (DeviceApi::GetDeviceInfoV4(0, ids[i], &info) == 0 && info.disk.channel == channel) return ids[i];
  }
  return 0;
}

// Compares at most 16 characters, so names equal that far count as the same. Returns 0 if there is
// no match.
uint32_t ArrayNamed(const char* name) {
  uint32_t ids[64];
  const int n = nvl_get_logical_devices(ids, 64);
  for (int i = 0; i < n; ++i) {
    NvlDeviceInfoV4 info;
    std::memset(&info, 0, sizeof info);
    if (DeviceApi::GetDeviceInfoV4(0, ids[i], &info) == 0 && std::strncmp(info.array.name, name, 16) == 0) return ids[i];
  }
  return 0;
}

// Each test gets a new session and state folder, so its slot table starts at zero. sepReady is
// shared by the whole process: it is cleared on both sides of a test, and a test that wants words
// sent sets it itself. Teardown goes in reverse, closing bayctl while the driver is still open.
class SlotStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = new model_test::SimSession(model_test::FolderEnvironment::Folder().Path(), Scenario());
    ASSERT_TRUE(session_->Opened());
    ServerState.sepReady = 0;
    ASSERT_EQ(nvl_bayctl_init((std::string(ZB_SOURCE_DIR) + "/bayctl/samples/bayctl.conf").c_str()), 0);
  }
  void TearDown() override {
    ServerState.sepReady = 0;
    nvl_bayctl_deinit();
    delete session_;
  }
  model_test::SimSession* session_ = nullptr;
};

TEST_F(SlotStatusTest, NothingGoesOutBeforeTheLibraryIsReady) {
  RefreshAllSlotStatus();
  RefreshSlotStatus(DiskOnChannel(0), SlotBit::Failed);
  SendSlotStatus(0, 3, 0x77);
  for (uint32_t w : SlotTable()) EXPECT_EQ(w, 0u);
  EXPECT_EQ(GetSlotStatus(DiskOnChannel(0), 0), -2);
}

TEST_F(SlotStatusTest, EveryDiskFollowsItsArrays) {
  ServerState.sepReady = 1;
  RefreshAllSlotStatus();
  // The ten values are channels 0 to 9; the six left out are zero, matching the channels without a
  // disk.
  const std::array<uint32_t, 16> expected = {0x1, 0x1, 0x1, 0x204, 0x204, 0x20, 0x20, 0x20, 0x100, 0x80};
  EXPECT_EQ(SlotTable(), expected);

  // What a refresh would send, without sending it.
  EXPECT_EQ(GetSlotStatus(DiskOnChannel(8), SlotBit::Failed), 0x140);
  EXPECT_EQ(GetSlotStatus(DiskOnChannel(3), 0), 0x204);
  // Ids 0 and 0xFFFFFFFF give -2, the same answer as when the library is not ready, while an
  // ordinary but unknown id gives -1.
  EXPECT_EQ(GetSlotStatus(0, 0), -2);
  EXPECT_EQ(GetSlotStatus(0xFFFFFFFFu, 0), -2);
  EXPECT_EQ(GetSlotStatus(0x7777, 0), -1) << "no such device";
}

TEST_F(SlotStatusTest, AFailedMemberAndItsArray) {
  ServerState.sepReady = 1;
  const uint32_t failed = DiskOnChannel(1);
  ASSERT_NE(failed, 0u);
  ASSERT_EQ(nvlsim_fail_disk(failed), 0);
  RefreshSlotStatus(ArrayNamed("Normal"), 0);
  // The disk goes last so that its own word stays in the table: 0x2 for disabled plus the 0x40
  // passed here makes 0x42. Slot 3 would hold 0x204 had the refresh reached the other arrays.
  RefreshSlotStatus(failed, SlotBit::Failed);
  const std::array<uint32_t, 16> table = SlotTable();
  EXPECT_EQ(table[0], 0x10u) << "the remaining members show the critical array";
  EXPECT_EQ(table[2], 0x10u);
  EXPECT_EQ(table[1], 0x42u) << "the failed disk: disabled, with the failure bit of its event";
  EXPECT_EQ(table[3], 0u) << "other slots untouched";
}

TEST_F(SlotStatusTest, ChannelByChannelWithoutEnclosureSupport) {
  ServerState.sepReady = 1;
  // Zero is also the table's starting value, so the filler is what proves that channels 10 to 15
  // were really written as empty.
  FillSlotTable(0xAAAA);
  ASSERT_EQ(nvlsim_fail_call("nvl_get_enclosure_count", 1), 0);
  RefreshAllSlotStatus();
  const std::array<uint32_t, 16> table = SlotTable();
  EXPECT_EQ(table[0], 0x1u);
  EXPECT_EQ(table[8], 0x100u);
  for (int ch = 10; ch < 16; ++ch) EXPECT_EQ(table[ch], 0u) << "channel " << ch << " has no disk";
}

TEST_F(SlotStatusTest, WrappersRefreshThroughTheHooks) {
  ServerState.sepReady = 1;
  // No refresh is called in this test, so the 0x1 in slot 8 can only come from the hook run by the
  // wrapper. The hooks outlive the fixture and are therefore removed at the end.
  InstallSlotStatusHooks();
  const uint32_t spare = DiskOnChannel(8);
  ASSERT_EQ(DeviceApi::RemoveSpareDisk(0, spare), 0);
  EXPECT_EQ(SlotTable()[8], 0x1u) << "the disk is no spare any more";
  DeviceApi::SetSlotStatusHooks(nullptr);
}

}  // namespace

}  // namespace zb
