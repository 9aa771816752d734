// Maintenance of arrays and disks through the RAID system root against the simulated driver:
// delete, rename, spare pool, cache policy, disk switches, disk initialisation, SSD cache
// requests and DV mode; each with its texts, its event, the refusals and the driver failing.
#include <gtest/gtest.h>

#include "server/model/device_api.h"
#include "server/model/tests/array_ops_fixture.h"
#include "server/model/tests/raid_system_test_access.h"
#include "tests/support/ssd_cache_scenario.h"

namespace zb {

namespace {

using model_test::ScenarioText;
using ops_test::OpsTest;
using ops_test::RecordV3;

// The tests load a simulated machine, call one maintenance operation on the model root and compare
// its return value, result text, posted event and the model's own data. State carries over inside
// a test: a disk marked in use, a forced driver failure or an earlier array shapes the calls that
// follow, so the order of steps matters. Refusals by the root's own checks are expected to post
// nothing, while a failing driver call posts an 'E' event for most operations but not for cache
// policy or disk switches. Disk ids are looked up by position in the current model, so Load has to
// run before any helper.
const bool kEnvironment = model_test::RegisterFolderEnvironment();

class Maintenance : public OpsTest {
 protected:
  // Takes two neighbouring positions, so first = 2 uses disks 2 and 3; both must be free. A failed
  // creation is recorded but does not stop the test, and the returned id is then 0.
  uint32_t Mirror(const char* name = "Data", int first = 0) {
    NvlCreateArrayParamsV3 p = RecordV3(2, {Disk(first), Disk(first + 1)}, name);
    const uint32_t id = Root().CreateArrayV3(&p, false);
    EXPECT_NE(id, 0u) << Root().GetResultText();
    return id;
  }
  // The lookup is dereferenced directly, so the position must hold a disk of the current model.
  std::string Location(int disk) { return Root().FindDisk(Disk(disk))->locationText; }
  // Looks at the newest record only and expects controller 1; tests that involve another
  // controller compare LastPosted() themselves. An empty log gives a record of type 0, which fails
  // the comparison.
  void ExpectPosted(char type, const std::string& text) {
    const ops_test::Posted last = LastPosted();
    EXPECT_EQ(last.type, type);
    EXPECT_EQ(last.text, text);
    EXPECT_EQ(last.controller, 1);
  }
};

// Expected whenever delete, rename or adding an SSD cache is given an id that finds no array.
constexpr char kNoArray[] = "Array does not exist.It is possibly unplugged or deleted.";

TEST_F(Maintenance, DeleteArray) {
  Load("");
  uint32_t id = Mirror();
  EXPECT_EQ(Root().DeleteArray(id), 0);
  EXPECT_EQ(Root().GetResultText(), "Array 'Data' has been deleted successfully.");
  ExpectPosted('I', "Array 'Data' has been deleted successfully.");
  EXPECT_EQ(Root().FindArray(id), nullptr);

  // The same id again: the array has left the model, so the root refuses with -1.
  EXPECT_EQ(Root().DeleteArray(id), -1);
  EXPECT_EQ(Root().GetResultText(), kNoArray);

  // Deleting freed disks 0 and 1, which lets the helper build on them again. The id is taken anew
  // because the old one no longer finds an array.
  id = Mirror();
  ASSERT_EQ(nvlsim_set_in_use(id, 1), 0);
  // Counted after the creation, which posts an event of its own, so an equal count later shows
  // that the refusal added none.
  const size_t posted = PostedSinceLoad().size();
  EXPECT_EQ(Root().DeleteArray(id), -1);
  EXPECT_EQ(Root().GetResultText(), "Array 'Data' can't be removed from the system. It is possible in use.");
  EXPECT_EQ(PostedSinceLoad().size(), posted);
  // Refreshing first shows that the array survived in the driver and not just in the model's
  // earlier picture of it.
  Root().Refresh();
  EXPECT_NE(Root().FindArray(id), nullptr);
  ASSERT_EQ(nvlsim_set_in_use(id, 0), 0);

  // The in-use mark had to be cleared before this: otherwise the refusal would come first and the
  // forced failure would never be reached.
  FailNext("nvl_delete_array");
  EXPECT_NE(Root().DeleteArray(id), 0);
  EXPECT_EQ(Root().GetResultText(), "Failed to delete array 'Data'.");
  ExpectPosted('E', "Failed to delete array 'Data'.");
  EXPECT_NE(Root().FindArray(id), nullptr);
}

TEST_F(Maintenance, DeleteWithoutHotRemovalSkipsTheInUseQuestion) {
  Load(ScenarioText(4, {}, "{\"flags\": 3}"));
  // Confirms that the scenario really switches hot removal off; otherwise the success below would
  // prove nothing about the skipped question.
  ASSERT_FALSE(Root().HotRemoval());
  const uint32_t id = Mirror();
  // The same mark makes DeleteArray return -1 in the test above, where hot removal is available.
  ASSERT_EQ(nvlsim_set_in_use(id, 1), 0);
  EXPECT_EQ(Root().DeleteArray(id), 0) << Root().GetResultText();
}

TEST_F(Maintenance, SecondControllerOfTwo) {
  Load(ops_test::ScenarioFile("two-drivers.json"));
  ASSERT_EQ(Root().ControllerCount(), 2);
  // Positions run on across both controllers: 4, 5 and 6 lie on the second one, position 0 on the
  // first.
  const uint32_t id = Mirror("Second", 4);
  ASSERT_EQ(LastPosted().controller, 2);
  EXPECT_EQ(Root().AddSpareDisk(Disk(6)), 0) << Root().GetResultText();
  EXPECT_EQ(LastPosted().controller, 2);
  EXPECT_EQ(Root().DeleteArray(id), 0) << Root().GetResultText();
  EXPECT_EQ(Root().GetResultText(), "Array 'Second' has been deleted successfully.");
  EXPECT_EQ(LastPosted().controller, 2);
  // Disk 4 was a member of the mirror and can be initialised only now that the array is deleted.
  EXPECT_EQ(Root().InitializeDevice(Disk(4)), 0) << Root().GetResultText();
  EXPECT_EQ(LastPosted().controller, 2);
  // Going back to a disk of the first controller shows that the event's number follows the device
  // and not the previous operation.
  EXPECT_EQ(Root().InitializeDevice(Disk(0)), 0) << Root().GetResultText();
  EXPECT_EQ(LastPosted().controller, 1);
}

TEST_F(Maintenance, RenameArray) {
  Load("");
  const uint32_t id = Mirror();
  // Uses disks 2 and 3, since 0 and 1 already belong to 'Data'.
  Mirror("Taken", 2);
  // The refusals come before the one success. That row changes the name, and its text still cites
  // 'Data' as the old one, which also shows that the refused attempts left the name alone.
  struct Case {
    uint32_t array;
    const char* name;
    int result;
    const char* text;
  } cases[] = {
      {id, "a b", -1, "Array name can only contain ''-'',''_'',letters and numbers."},
      {id, "Taken", -1, "Array name already exists. Please input a different one."},
      {0x7777u, "Other", -1, kNoArray},
      {id, "Other", 0, "Rename array 'Data' to 'Other' successfully."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Root().RenameArray(c.array, c.name), c.result);
    EXPECT_EQ(Root().GetResultText(), c.text);
  }
  ExpectPosted('I', "Rename array 'Data' to 'Other' successfully.");
  EXPECT_EQ(Root().FindArray(id)->identifier, "Other");
  // The array is called 'Other' by now, so the failure text has to cite that as the old name.
  FailNext("nvl_set_array_info");
  EXPECT_NE(Root().RenameArray(id, "Third"), 0);
  EXPECT_EQ(Root().GetResultText(), "Failed to rename array 'Other' to 'Third'.");
  ExpectPosted('E', "Failed to rename array 'Other' to 'Third'.");
}

TEST_F(Maintenance, SparePool) {
  Load("");
  // Names count disks from one and positions from zero, so position 3 is 'Device_1_4'.
  const std::string where = Location(3);
  const std::string added = "Disk 'Device_1_4' (Location: " + where + ") has been put into spare pool successfully.";
  EXPECT_EQ(Root().AddSpareDisk(Disk(3)), 0);
  EXPECT_EQ(Root().GetResultText(), added);
  ExpectPosted('I', added);
  // Read without a Refresh in between: the operation has to bring the model up to date by itself.
  EXPECT_NE(Root().FindDisk(Disk(3))->info.disk.flags & NVL_DISK_SPARE, 0u);

  const std::string removed = "Disk 'Device_1_4' (Location: " + where + ") has been removed from spare pool successfully.";
  EXPECT_EQ(Root().RemoveSpareDisk(Disk(3)), 0);
  EXPECT_EQ(Root().GetResultText(), removed);
  ExpectPosted('I', removed);
  EXPECT_EQ(Root().FindDisk(Disk(3))->info.disk.flags & NVL_DISK_SPARE, 0u);

  // The marker text shows that an unknown id leaves the result text alone. The two calls also
  // answer differently, -1 for adding and 1 for removing.
  Root().SetResultText("%s", "before");
  EXPECT_EQ(Root().AddSpareDisk(0x7777u), -1);
  EXPECT_EQ(Root().RemoveSpareDisk(0x7777u), 1);
  EXPECT_EQ(Root().GetResultText(), "before");

  // A disk in use is refused as a spare with the same wording as a refused removal.
  ASSERT_EQ(nvlsim_set_in_use(Disk(3), 1), 0);
  EXPECT_EQ(Root().AddSpareDisk(Disk(3)), -1);
  EXPECT_EQ(Root().GetResultText(), "Device 'Device_1_4' can't be removed from the system. It is possible in use.");
  ASSERT_EQ(nvlsim_set_in_use(Disk(3), 0), 0);

  FailNext("nvl_add_spare_disk");
  EXPECT_NE(Root().AddSpareDisk(Disk(3)), 0);
  EXPECT_EQ(Root().GetResultText(), "Failed to put disk 'Device_1_4' (Location: " + where + ") into spare pool.");
  ExpectPosted('E', Root().GetResultText());
  // No failure is forced here. The failed add above left the disk outside the pool, so removing it
  // has to fail as well.
  EXPECT_NE(Root().RemoveSpareDisk(Disk(3)), 0) << "not a spare";
  EXPECT_EQ(Root().GetResultText(), "Failed to remove disk 'Device_1_4' (Location: " + where + ") from spare pool.");
}

TEST_F(Maintenance, CachePolicy) {
  Load("");
  const uint32_t id = Mirror();
  const size_t posted = PostedSinceLoad().size();
  // Policy -1 switches rather than sets: 1 becomes 2, 2 becomes 1 and 0 becomes 2. The rows share
  // one array, so a switching row starts from what the row above left. A before value of -1 skips
  // the check of the starting policy.
  struct Case {
    int policy;
    int before;
    int after;
  } cases[] = {{1, -1, 1}, {-1, 1, 2}, {-1, 2, 1}, {0, -1, 0}, {-1, 0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy);
    if (c.before >= 0) {
      ASSERT_EQ(Root().FindArray(id)->info.cache_policy, c.before);
    }
    EXPECT_EQ(Root().SetCachePolicy(id, c.policy), 0);
    EXPECT_EQ(Root().GetResultText(), "Cache Policy has been changed.");
    EXPECT_EQ(Root().FindArray(id)->info.cache_policy, c.after) << "the array refreshed itself";
  }
  EXPECT_EQ(Root().SetCachePolicy(0x7777u, 1), -1);
  EXPECT_EQ(Root().GetResultText(), "Parameter error.");
  // The array exists here, so it is the policy value 7 that is refused; an unknown id gets the
  // same text.
  EXPECT_EQ(Root().SetCachePolicy(id, 7), -1);
  EXPECT_EQ(Root().GetResultText(), "Parameter error.");
  FailNext("nvl_set_vdev_info");
  EXPECT_NE(Root().SetCachePolicy(id, 1), 0);
  EXPECT_EQ(Root().GetResultText(), "Failed to change Cache Policy.");
  // The count was taken after the array was created, so neither the changes, the refusals nor the
  // driver failure posted anything.
  EXPECT_EQ(PostedSinceLoad().size(), posted) << "no event";
}

TEST_F(Maintenance, DiskSwitches) {
  Load("");
  // SATA disks answer read ahead, write cache (on), TCQ and NCQ; SAS disks lack NCQ.
  struct Case {
    int disk;
    // A single bit names the switch: 8 write cache, 16 read ahead, 4 NCQ, 2 TCQ. The call flips
    // the current state, so the first row turns the write cache off and the second, with the same
    // option, turns it on again.
    uint32_t option;
    int result;
    const char* text;
    // The bit in the disk's feature flags that tells whether the switch is on. For the refused
    // option 32 it is 0x00, so the masked value is 0 and matches onAfter = false.
    uint8_t onBit;
    bool onAfter;
  } cases[] = {
      {0, 8, 0, "Device_1_1's Write Cache has been disabled.", 0x08, false},
      {0, 8, 0, "Device_1_1's Write Cache has been enabled.", 0x08, true},
      {0, 16, 0, "Device_1_1's Read Ahead has been enabled.", 0x02, true},
      {0, 4, 0, "Device_1_1's NCQ has been enabled.", 0x80, true},
      {0, 2, 0, "Device_1_1's TCQ has been enabled.", 0x20, true},
      {6, 4, -1, "Parameter error.", 0x80, false},
      {0, 32, -1, "Parameter error.", 0x00, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Root().SetDiskCacheOption(Disk(c.disk), c.option), c.result);
    EXPECT_EQ(Root().GetResultText(), c.text);
    EXPECT_EQ((Root().FindDisk(Disk(c.disk))->info.disk.features & c.onBit) != 0, c.onAfter);
  }
  EXPECT_EQ(Root().SetDiskCacheOption(0x7777u, 8), -1);
  EXPECT_EQ(Root().GetResultText(), "Parameter error.");
  // Read ahead is still off on this disk, so the failed flip is reported as a failure to enable
  // it.
  FailNext("nvl_set_device_info_v2");
  EXPECT_NE(Root().SetDiskCacheOption(Disk(1), 16), 0);
  EXPECT_EQ(Root().GetResultText(), "FAILED to enable Device_1_2's Read Ahead.");
  // No array is created in this test, so the log must be completely empty, even after the driver
  // failure.
  EXPECT_TRUE(PostedSinceLoad().empty());
}

TEST_F(Maintenance, InitializeDevice) {
  Load("");
  const std::string done = "Device 'Device_1_5' (" + Location(4) + ") has been initialized.";
  EXPECT_EQ(Root().InitializeDevice(Disk(4)), 0);
  EXPECT_EQ(Root().GetResultText(), done);
  ExpectPosted('I', done);

  // The in-use question also guards initialisation: a busy disk is refused before anything is
  // posted.
  ASSERT_EQ(nvlsim_set_in_use(Disk(4), 1), 0);
  const size_t posted = PostedSinceLoad().size();
  EXPECT_EQ(Root().InitializeDevice(Disk(4)), -1);
  EXPECT_EQ(Root().GetResultText(), "Device 'Device_1_5' can't be removed from the system. It is possible in use.");
  EXPECT_EQ(PostedSinceLoad().size(), posted);
  // Without clearing the mark, the next call would be refused early and the forced failure would
  // stay pending.
  ASSERT_EQ(nvlsim_set_in_use(Disk(4), 0), 0);

  FailNext("nvl_init_disks");
  EXPECT_NE(Root().InitializeDevice(Disk(4)), 0);
  EXPECT_EQ(Root().GetResultText(), "Failed to initialize device 'Device_1_5' (" + Location(4) + ").");
  ExpectPosted('E', Root().GetResultText());
}

TEST_F(Maintenance, SsdCacheRequests) {
  Load("");
  NvlCreateCcParams cc;
  // Clears the fields that the test does not set, so that no request carries leftover stack bytes.
  std::memset(&cc, 0, sizeof cc);
  cc.array_id = 0x7777u;
  EXPECT_EQ(Root().AddCache(&cc), -1);
  EXPECT_EQ(Root().GetResultText(), kNoArray);

  const uint32_t id = Mirror();
  cc.array_id = id;
  // The array exists now, so the disk count alone causes this refusal.
  cc.disk_count = 65;
  EXPECT_EQ(Root().AddCache(&cc), -1);
  EXPECT_EQ(Root().GetResultText(), "Parameter error.");

  cc.disk_count = 1;
  cc.disk_ids[0] = Disk(5);
  // The request's SSD is put to the in-use question too, and the text names the busy disk:
  // position 5 is 'Device_1_6'.
  ASSERT_EQ(nvlsim_set_in_use(Disk(5), 1), 0);
  EXPECT_EQ(Root().AddCache(&cc), -1);
  EXPECT_EQ(Root().GetResultText(), "Device 'Device_1_6' can't be removed from the system. It is possible in use.");
  ASSERT_EQ(nvlsim_set_in_use(Disk(5), 0), 0);

  // With a known array, one disk and no in-use mark, the request passes the checks, so the failure
  // comes from the driver call.
  FailNext("nvl_create_cc");
  EXPECT_NE(Root().AddCache(&cc), 0);
  EXPECT_EQ(Root().GetResultText(), "Failed to added a cache to Array 'Data'.");
  ExpectPosted('E', "Failed to added a cache to Array 'Data'.");

  // A failing removal is reported with the dirty-cache text whatever the cause; here no cache was
  // ever attached, because its creation was made to fail.
  FailNext("nvl_delete_cc");
  EXPECT_NE(Root().RemoveCache(id), 0);
  EXPECT_EQ(Root().GetResultText(),
            "Cache is dirty now. It will be removed when all data are synchronized to ZephonCache.");
  ExpectPosted('E', Root().GetResultText());
}

// A controller that offers SSD caches: a mirror "Data", a stripe "Other" and two SSDs.
const std::string kCacheScenario = zb::test::SsdCacheScenario(
    4, R"("recovery_area": false, )", R"({"name": "Other", "level": "RAID 0", "members": [2], "capacity_gb": 100})");

TEST_F(Maintenance, SsdCacheAttachedAndRemoved) {
  Load(kCacheScenario);
  ASSERT_TRUE(Root().SsdCacheSupport());
  const uint32_t data = ArrayNamed("Data");
  const uint32_t other = ArrayNamed("Other");
  // Builds a request for one SSD. The mirror and the stripe occupy positions 0 to 2, which leaves
  // the SSDs at 3, the default, and 4.
  auto request = [&](uint32_t array, uint8_t policy, int ssd = 3) {
    NvlCreateCcParams cc;
    std::memset(&cc, 0, sizeof cc);
    cc.array_id = array;
    cc.policy = policy;
    // The size in units of 512 bytes: 10,000,000,000 / 512 = 19,531,250.
    cc.capacity = 10000000000ull / 512;
    cc.disk_count = 1;
    cc.disk_ids[0] = Disk(ssd);
    return cc;
  };
  NvlCreateCcParams read = request(data, 1);
  EXPECT_EQ(Root().AddCache(&read), 0);
  EXPECT_EQ(Root().GetResultText(), "Array 'Data' has added a cache successfully.");
  ExpectPosted('I', "Array 'Data' has added a cache successfully.");
  NvlCcsInfo entries[4];
  // Reads the cache list through the device API instead of trusting the result text. The assertion
  // must stop the test when nothing is returned, since entries is not initialised.
  ASSERT_EQ(DeviceApi::GetCcsInfo(0, 4, entries), 1);
  EXPECT_EQ(entries[0].array_id, data);

  EXPECT_EQ(Root().RemoveCache(data), 0);
  EXPECT_EQ(Root().GetResultText(), "Cache has been removed from Array 'Data' successfully.");
  ExpectPosted('I', Root().GetResultText());

  // Takes SSD 3 once more, which works only because the cache before it was removed.
  NvlCreateCcParams writeBack = request(data, 2);
  ASSERT_EQ(Root().AddCache(&writeBack), 0);
  // Nothing is forced to fail here: with policy 2 the cache counts as dirty and its removal is put
  // off. It therefore keeps SSD 3 in use, which the next step relies on.
  EXPECT_NE(Root().RemoveCache(data), 0);
  EXPECT_EQ(Root().GetResultText(),
            "Cache is dirty now. It will be removed when all data are synchronized to ZephonCache.");
  ExpectPosted('E', Root().GetResultText());

  // An SSD that holds a cache is in use: the next cache takes the other SSD.
  NvlCreateCcParams busy = request(other, 1);
  EXPECT_EQ(Root().AddCache(&busy), -1);
  EXPECT_EQ(Root().GetResultText(), "Device 'Device_1_4' can't be removed from the system. It is possible in use.");
  // The cache of an array that is gone is removed by the array's old id.
  NvlCreateCcParams second = request(other, 1, 4);
  ASSERT_EQ(Root().AddCache(&second), 0) << Root().GetResultText();
  // The array can be deleted although it still has a cache. Afterwards there is no name left to
  // cite, so the removal text is the short one.
  ASSERT_EQ(Root().DeleteArray(other), 0) << Root().GetResultText();
  EXPECT_EQ(Root().RemoveCache(other), 0);
  EXPECT_EQ(Root().GetResultText(), "Cache has been removed successfully.");
}

TEST_F(Maintenance, RecoverCacheReenablesWithoutAController) {
  Load("");
  NvlCreateArrayParamsV3 p = RecordV3(1, {Disk(0), Disk(1)}, "Stripe");
  const uint32_t id = Root().CreateArrayV3(&p, false);
  ASSERT_NE(id, 0u);
  // Recovery works only on a disabled array; on a healthy one it fails, and the event carries
  // controller 0 instead of the array's controller.
  EXPECT_NE(Root().RecoverCache(id), 0) << "an array that is not disabled";
  EXPECT_EQ(Root().GetResultText(), "Failed to recovered this ZephonCache.");
  EXPECT_EQ(LastPosted().type, 'E');
  EXPECT_EQ(LastPosted().controller, 0);

  // A stripe has no redundancy, so losing one member even briefly disables it, and putting the
  // disk back does not clear that state.
  ASSERT_EQ(nvlsim_pull_disk(Disk(1)), 0);
  ASSERT_EQ(nvlsim_insert_disk(Disk(1)), 0);
  Root().Refresh();
  ASSERT_NE(State(id) & 0x1, 0u);
  EXPECT_EQ(Root().RecoverCache(id), 0);
  EXPECT_EQ(Root().GetResultText(), "ZephonCache has been recovered successfully.");
  EXPECT_EQ(LastPosted().type, 'I');
  EXPECT_EQ(LastPosted().controller, 0);
  // State() answers 0xFFFFFFFF for an array that is not found, so a clear bit also shows that the
  // array is still in the model.
  EXPECT_EQ(State(id) & 0x1, 0u);
}

// The driver's own DV-mode list, as the root reads it when it is built.
TEST_F(Maintenance, DvModeDevicesFromTheDriver) {
  const std::string caps = "{\"capability_bits\": 169}";
  std::string perPosition = ScenarioText(4, {}, caps);
  // Adds the mode to the scenario text just before the "caps" key. That key must be present, since
  // inserting at a position that was not found throws.
  perPosition.insert(perPosition.find("\"caps\""), "\"dv_mode\": 1, ");
  Load(perPosition);
  ASSERT_EQ(Root().DvModeKind(), 1);
  ASSERT_EQ(DeviceApi::SetDvModeBySlot(0, 3, 1), 0);
  ASSERT_EQ(DeviceApi::SetDvModeBySlot(0, 9, 1), 0);
  // The two positions were set through the device API, past the root, so only a newly built root
  // sees them. Load would not do, as it starts a fresh machine.
  Restart();
  // The call is given no buffer size, so the array must have room for every position it can
  // report.
  int positions[32];
  int count = 0;
  EXPECT_TRUE(Root().GetDvModeDevices(positions, &count));
  ASSERT_EQ(count, 2);
  EXPECT_EQ(positions[0], 3);
  EXPECT_EQ(positions[1], 9);

  std::string oneArray = ScenarioText(4, {}, caps);
  oneArray.insert(oneArray.find("\"caps\""), "\"dv_mode\": 2, ");
  Load(oneArray);
  ASSERT_EQ(Root().DvModeKind(), 2);
  const uint32_t id = Mirror();
  // In this mode the root knows the device by the array's key, while the device API below is given
  // the array's id.
  const uint32_t key = Root().FindArray(id)->info.array.key;
  EXPECT_TRUE(Root().GetDvModeDevices(positions, &count));
  // True with a count of 0 means that the mode is available but no device uses it.
  EXPECT_EQ(count, 0);
  ASSERT_EQ(DeviceApi::SetDvModeByDevice(0, id, 1), 0);
  Restart();
  EXPECT_TRUE(Root().GetDvModeDevices(positions, &count));
  EXPECT_EQ(count, 1);
  EXPECT_TRUE(Root().IsDvModeDevice(static_cast<int>(key)));
}

TEST_F(Maintenance, DvModeDevices) {
  Load("");
  const uint32_t id = Mirror();
  const uint32_t key = Root().FindArray(id)->info.array.key;
  int positions[32];
  int count = -1;

  RaidSystemTestAccess::SetDvModeKind(Root(), 1);
  // Inside sizeof the accessor must yield a reference to the whole array; if it returned a
  // pointer, only the size of a pointer would be cleared.
  std::memset(RaidSystemTestAccess::DvModeBlock(Root()), 0, sizeof RaidSystemTestAccess::DvModeBlock(Root()));
  // In mode 1 the index into the block is the position itself, and a byte of 1 marks it.
  RaidSystemTestAccess::DvModeBlock(Root())[3] = 1;
  RaidSystemTestAccess::DvModeBlock(Root())[17] = 1;
  RaidSystemTestAccess::DvModeBlock(Root())[33] = 1;  // beyond the positions
  EXPECT_TRUE(Root().GetDvModeDevices(positions, &count));
  ASSERT_EQ(count, 2);
  EXPECT_EQ(positions[0], 3);
  EXPECT_EQ(positions[1], 17);
  EXPECT_TRUE(Root().IsDvModeDevice(17));
  EXPECT_FALSE(Root().IsDvModeDevice(4));
  EXPECT_FALSE(Root().IsDvModeDevice(33));
  EXPECT_FALSE(Root().IsDvModeDevice(-1));

  RaidSystemTestAccess::SetDvModeKind(Root(), 2);
  // Mode 2 reads the start of the same block as a four-byte key. Without clearing it, the mark
  // left at byte 3 would give the key 0x01000000 on a little-endian machine instead of 0.
  std::memset(RaidSystemTestAccess::DvModeBlock(Root()), 0, sizeof RaidSystemTestAccess::DvModeBlock(Root()));
  EXPECT_TRUE(Root().GetDvModeDevices(positions, &count));
  EXPECT_EQ(count, 0) << "key 0";
  std::memcpy(RaidSystemTestAccess::DvModeBlock(Root()), &key, sizeof key);
  EXPECT_TRUE(Root().GetDvModeDevices(positions, &count));
  EXPECT_EQ(count, 1);
  EXPECT_TRUE(Root().IsDvModeDevice(static_cast<int>(key)));
  // The model holds a single array, so this key matches none; the answer stays true with nothing
  // listed.
  const uint32_t unknownKey = key + 1000;
  std::memcpy(RaidSystemTestAccess::DvModeBlock(Root()), &unknownKey, sizeof unknownKey);
  EXPECT_TRUE(Root().GetDvModeDevices(positions, &count));
  EXPECT_EQ(count, 0);

  RaidSystemTestAccess::SetDvModeKind(Root(), 0);
  // A preset value shows that the call itself writes -1 into the first entry when there is no such
  // mode.
  positions[0] = 9;
  EXPECT_FALSE(Root().GetDvModeDevices(positions, &count));
  EXPECT_EQ(positions[0], -1);
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(Root().IsDvModeDevice(3));
}

}  // namespace

}  // namespace zb
