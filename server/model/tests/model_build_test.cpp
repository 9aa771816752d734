// The model built from the simulated driver: disks, controllers, arrays of every kind, lookups,
// walkers, refresh and the root's behaviour when the driver does not answer.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "nvlio/nvlsim.h"
#include "server/model/device_format.h"
#include "server/model/device_record.h"
#include "server/model/model_hooks.h"
#include "server/model/progress_samples.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_array.h"
#include "server/model/raid_controller.h"
#include "server/model/raid_system.h"
#include "server/model/tests/model_test_env.h"
#include "server/model/tests/sim_session.h"
#include "server/model/tests/raid_system_test_access.h"

namespace zb {

namespace {

using model_test::ArraySpec;
using model_test::ScenarioText;
using model_test::SimSession;

// Drives the storage model against a simulated driver. A test opens a SimSession with a scenario
// text, builds a RaidSystem that reads disks, controllers and arrays from it, and compares counts,
// texts and lookups with the scenario. The session is declared before the root, so the root is
// destroyed first. Driver selection, progress hooks, the sample cache and the GetInstance root
// live outside the test objects, so tests that use them reset them. The constant here exists for
// its initialiser: it registers the folder environment before main runs the tests, and FolderPath
// dereferences a null pointer until that environment is set up.
const bool kEnvironment = model_test::RegisterFolderEnvironment();

// Disks and arrays go into sets, so a device visited twice still counts once and the sizes checked
// below are numbers of distinct devices. Arrays are told apart by identifier, so a scenario
// counted with this visitor needs unique array names. Controllers are simply counted per visit.
class CountingVisitor : public BasicDeviceVisitor {
 public:
  void VisitController(RaidController*) override { ++controllers; }
  void VisitDisk(PhysicalDisk* disk) override { disks.insert(disk->id); }
  void VisitArray(RaidArray* array) override { arrays.insert(array->identifier); }
  int controllers = 0;
  std::set<uint32_t> disks;
  std::set<std::string> arrays;
};

TEST(ModelBuild, DefaultScenarioDisksAndController) {
  SimSession session(model_test::FolderPath(), "");
  ASSERT_TRUE(session.Opened());
  RaidSystem root;
  ASSERT_TRUE(root.IsValid());
  EXPECT_EQ(RaidSystemTestAccess::Generation(root), 3);  // version 0x02010000
  EXPECT_EQ(root.ControllerCount(), 1);
  ASSERT_EQ(root.DiskCount(), 8);
  EXPECT_EQ(root.ArrayCount(), 0);
  EXPECT_TRUE(root.HotRemoval());
  EXPECT_EQ(root.MaxNameLength(), 16);

  RaidController* controller = root.FindController(0);
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(controller->productName, "ZephonBay 5805A");
  EXPECT_EQ(controller->channelCount, 8);
  EXPECT_EQ(root.FindController(1), nullptr);

  struct Expect {
    const char* serial;
    const char* model;
    const char* capacity;
  } expected[] = {{"ZB1A0001", "ZB-HD1000S-ZB1A0001", "1000.00 GB"}, {"ZB2A0003", "ZB-HD2000S-ZB2A0003", "2.00 TB"},
                  {"ZBS00006", "ZB-SSD480-ZBS00006", "480.00 GB"}};
  // Disks are looked up by serial number and not by index, so the table does not depend on the
  // order in which the driver lists them.
  for (const Expect& e : expected) {
    PhysicalDisk* found = nullptr;
    for (int i = 0; i < root.DiskCount(); ++i) {
      if (root.GetDisk(i)->serialText == e.serial) found = root.GetDisk(i);
    }
    ASSERT_NE(found, nullptr) << e.serial;
    // The model text is the model name and the serial number joined by a dash, which is why the
    // expected strings repeat the serial.
    EXPECT_EQ(found->modelText, e.model);
    EXPECT_EQ(found->capacityText, e.capacity);
    EXPECT_EQ(found->deviceTypeText, "Hard Disk");
    EXPECT_EQ(found->transferModeText, "SATA300");
    // Two numberings meet here: the location and identifier texts start with the driver ordinal,
    // which is 1, while GetDeviceControllerIndex below counts from 0 for the same controller.
    EXPECT_EQ(found->locationText.substr(0, 2), "1/");
    EXPECT_EQ(found->identifier.substr(0, 9), "Device_1_");
    // Compares pointers, not contents: the lookup must hand out the root's own object and not an
    // equal copy.
    EXPECT_EQ(root.FindDisk(found->id), found);
    std::string text;
    uint32_t mask = 0;
    found->GetStatusText(text, mask, false);
    EXPECT_EQ(text, "Normal");
    EXPECT_TRUE(found->CanUnplug());
    std::string serial;
    GetDiskSerialText(found->id, serial);
    EXPECT_EQ(serial, e.serial);
    EXPECT_EQ(GetDeviceControllerIndex(found->id), 0);
  }
  std::string where;
  DescribeDiskLocation(root.GetDisk(0)->id, where);
  EXPECT_EQ(where, "'ZB-HD1000S-ZB1A0001' at Controller1-Channel1");
  std::string untouched = "kept";
  DescribeDiskLocation(0x7FFFFFF0u, untouched);  // no such device
  EXPECT_EQ(untouched, "kept");
  // With eight disks the valid indexes are 0 to 7. One past the end and a negative index both give
  // null, so callers can probe an index without checking the range first.
  EXPECT_EQ(root.GetDisk(8), nullptr);
  EXPECT_EQ(root.GetDisk(-1), nullptr);
  EXPECT_EQ(root.FindDisk(0), nullptr);

  CountingVisitor visitor;
  root.VisitDisks(&visitor);
  root.VisitControllers(&visitor, 0);
  EXPECT_EQ(visitor.disks.size(), 8u);
  EXPECT_EQ(visitor.controllers, 1);
  CountingVisitor other;
  // The second argument selects a controller: 0 reached the only one above, and 3 matches none, so
  // the visitor is not called.
  root.VisitControllers(&other, 3);
  EXPECT_EQ(other.controllers, 0);

  char ordinal = 0;
  EXPECT_EQ(GetDriverOrdinal(&ordinal), 0);
  EXPECT_EQ(ordinal, 1);
  // The driver choice is set through a free function and outlasts this test's objects. An unknown
  // name or port makes the ordinal lookup return -1, so the block ends by selecting port 0 again
  // for whatever runs next.
  SetServerDriver("zr416x", 0);
  EXPECT_EQ(GetDriverOrdinal(&ordinal), -1);
  SetServerDriver("nvliop", 5);  // no row for that port
  EXPECT_EQ(GetDriverOrdinal(&ordinal), -1);
  SetServerDriver("nvliop", 0);
}

// Seven arrays over disks 0 to 13. Some share disks on purpose: R5_NORMAL and R5_VERIFY both use
// 0, 1 and 2, and R5_REBUILD and R5_INIT both use 5, 6 and 7, so a disk can belong to more than
// one array. Task progress is in hundredths of a percent and is shown truncated: 4500 gives 45%,
// 1234 gives 12% and 100 gives 1%.
std::vector<ArraySpec> ArraysOfEveryKind() {
  return {
      {"RAID 5", "R5_NORMAL", "[0,1,2]", 50, ""},
      {"RAID 1", "R1_CRIT", "[3,4]", 50, ""},
      {"RAID 5", "R5_REBUILD", "[5,6,7]", 50, "\"stale_members\": [1], \"task\": {\"kind\": \"rebuild\", \"progress\": 4500}"},
      {"RAID 5", "R5_VERIFY", "[0,1,2]", 50, "\"task\": {\"kind\": \"verify\", \"progress\": 1234}"},
      {"RAID 1/0", "R10", "[8,9,10,11]", 50, ""},
      {"RAID 0", "R0_GONE", "[12,13]", 50, ""},
      {"RAID 5", "R5_INIT", "[5,6,7]", 50, "\"task\": {\"kind\": \"init\", \"progress\": 100}"},
  };
}

TEST(ModelBuild, ArraysOfEveryKind) {
  std::string scenario = ScenarioText(16, ArraysOfEveryKind());
  // Disk 3 fails (R1_CRIT critical) and disk 12 fails (R0_GONE disabled).
  const std::string disk3 = "\"serial\": \"ZBT00003\", \"capacity_gb\": 1000}";
  // The failure is added by rewriting the generated text, so the search string must match
  // ScenarioText's output exactly. If it is not found, replace throws std::out_of_range and the
  // test fails instead of running with a healthy disk.
  scenario.replace(scenario.find(disk3), disk3.size(), "\"serial\": \"ZBT00003\", \"capacity_gb\": 1000, \"failed\": true}");
  const std::string disk12 = "\"serial\": \"ZBT00012\", \"capacity_gb\": 1000}";
  scenario.replace(scenario.find(disk12), disk12.size(), "\"serial\": \"ZBT00012\", \"capacity_gb\": 1000, \"failed\": true}");
  SimSession session(model_test::FolderPath(), scenario);
  ASSERT_TRUE(session.Opened());
  RaidSystem root;
  ASSERT_TRUE(root.IsValid());
  ASSERT_EQ(root.ArrayCount(), 7);

  // The list holds base pointers, so the kind is checked before the cast. A missing name gives
  // null, which the table loop asserts on before it uses the array.
  auto byName = [&](const std::string& name) -> RaidArray* {
    for (StorageDevice* e : root.Arrays()) {
      if (e->kind == kDeviceKindArray && e->identifier == name) return static_cast<RaidArray*>(e);
    }
    return nullptr;
  };
  // Status and abilities are checked together because the word alone does not decide them: R1_CRIT
  // reads "Critical" and still cannot be rebuilt. R5_VERIFY refuses a verify because one is
  // already running, which leaves R5_NORMAL as the only row that accepts it.
  struct Expect {
    const char* name;
    const char* level;
    int levelCode;
    const char* status;
    bool canRebuild, canVerify;
  } expected[] = {
      {"R5_NORMAL", "RAID 5", 3, "Normal", false, true},
      {"R1_CRIT", "RAID 1", 2, "Critical", false, false},
      {"R5_REBUILD", "RAID 5", 3, "Rebuilding 45%", false, false},
      {"R5_VERIFY", "RAID 5", 3, "Verifying 12%", false, false},
      {"R10", "RAID 1/0", 8, "Normal", false, false},  // its sub-arrays verify
      {"R0_GONE", "RAID 0", 1, "Disabled", false, false},
      {"R5_INIT", "RAID 5", 3, "Initializing (Background) 1%", false, false},
  };
  for (const Expect& e : expected) {
    RaidArray* array = byName(e.name);
    ASSERT_NE(array, nullptr) << e.name;
    SCOPED_TRACE(e.name);
    EXPECT_EQ(array->levelText, e.level);
    EXPECT_EQ(array->level, e.levelCode);
    std::string text;
    uint32_t mask = 0;
    array->GetStatusText(text, mask, false);
    EXPECT_EQ(text, e.status);
    EXPECT_EQ(array->CanRebuild(), e.canRebuild);
    EXPECT_EQ(array->CanVerify(false), e.canVerify);
    EXPECT_EQ(root.FindArray(array->id), array);
    EXPECT_EQ(root.FindArrayByKey(array->info.array.key), array);
    EXPECT_EQ(array->capacityText, "50.00 GB");
  }

  RaidArray* normal = byName("R5_NORMAL");
  ASSERT_EQ(normal->GetMemberCount(), 3);
  // The shift counts 512-byte sectors: 1 << 7 is 128 sectors, or 65536 bytes, shown as 64k.
  EXPECT_EQ(normal->blockSizeText, "64k");  // block shift 7
  // A RAID 5 gives up one member's worth of space to parity, so three members share the capacity
  // of two: 50 GB means 25 GB taken from each disk.
  EXPECT_EQ(normal->memberCapacity, normal->info.capacity / 2);
  for (int i = 0; i < 3; ++i) {
    StorageDevice* member = normal->GetMember(i);
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->kind, kDeviceKindDisk);
    EXPECT_EQ(root.FindDisk(member->id), member);  // members are the root's disks
    EXPECT_EQ(normal->FindMember(member->id), member);
  }
  EXPECT_EQ(normal->GetMember(3), nullptr);
  EXPECT_EQ(byName("R0_GONE")->memberCapacity, UINT64_MAX);  // no disk passes a capacity test

  // The composite array owns its sub-arrays; they are found by id and listed in the sub-array table.
  RaidArray* composite = byName("R10");
  // The four disks of R10 do not appear as its members. It has two members, which are arrays
  // themselves, and they are the only two sub-arrays in the whole scenario.
  ASSERT_EQ(composite->GetMemberCount(), 2);
  EXPECT_EQ(root.SubArrayCount(), 2);
  for (int i = 0; i < 2; ++i) {
    StorageDevice* sub = composite->GetMember(i);
    ASSERT_EQ(sub->kind, kDeviceKindArray);
    // Names count from 1 while GetMember counts from 0, so member 0 is called "Member 1".
    EXPECT_EQ(sub->identifier, "Member " + std::to_string(i + 1) + " of \"R10\"");
    EXPECT_EQ(root.FindArray(sub->id), sub);
    EXPECT_EQ(static_cast<RaidArray*>(sub)->parent, composite);
    EXPECT_EQ(GetDeviceControllerIndex(sub->id), 0);
  }
  EXPECT_EQ(GetDeviceControllerIndex(composite->id), 0);
  EXPECT_FALSE(composite->CanDelete() && !composite->IsTopLevel());

  CountingVisitor visitor;
  root.VisitArrays(&visitor);
  EXPECT_EQ(visitor.arrays.size(), 7u);  // sub-arrays are not walked as top-level arrays
  CountingVisitor perController;
  root.VisitControllerArrays(&perController, 0);
  EXPECT_EQ(perController.arrays.size(), 7u);
  CountingVisitor otherController;
  root.VisitControllerArrays(&otherController, 1);
  EXPECT_TRUE(otherController.arrays.empty());

  // Refresh keeps the root and replaces its objects with equal ones.
  const uint32_t normalId = normal->id;
  // The array objects are replaced here, so normal, composite and other pointers taken earlier
  // must not be used afterwards. The id was copied beforehand because it is what still finds the
  // array.
  EXPECT_EQ(root.Refresh(), 0);
  EXPECT_TRUE(root.IsValid());
  EXPECT_EQ(root.ArrayCount(), 7);
  EXPECT_EQ(root.DiskCount(), 16);
  ASSERT_NE(root.FindArray(normalId), nullptr);
  EXPECT_EQ(root.FindArray(normalId)->identifier, "R5_NORMAL");
}

TEST(ModelBuild, TransformTargetIsFoundAndOwned) {
  SimSession session(model_test::FolderPath(), ScenarioText(8, {{"RAID 0", "GROW", "[0,1]", 0,
                                                 "\"transform\": {\"level\": \"RAID 0\", \"members\": [0,1,2]}"}}));
  ASSERT_TRUE(session.Opened());
  RaidSystem root;
  // Only a lower bound is asserted, so the test does not fix whether the transform target is
  // listed beside its source. The loop below therefore picks out the source as the array that has
  // a target.
  ASSERT_GE(root.ArrayCount(), 1);
  RaidArray* source = nullptr;
  for (StorageDevice* e : root.Arrays()) {
    if (e->kind == kDeviceKindArray && static_cast<RaidArray*>(e)->GetTransformTarget() != nullptr) {
      source = static_cast<RaidArray*>(e);
    }
  }
  ASSERT_NE(source, nullptr);
  RaidArray* target = source->GetTransformTarget();
  // The target must be reachable by its own id and be the same object that the source points to.
  // Level code 1 is RAID 0, the level named in the scenario's transform.
  EXPECT_EQ(root.FindArray(target->id), target);
  EXPECT_EQ(target->level, 1);
}

TEST(ModelBuild, RootWithoutDriverIsInvalidAndRebuiltByRefresh) {
  SimSession session(model_test::FolderPath(), ScenarioText(4, {}));
  // Closing the driver after the session has opened it leaves the root with its defaults: no
  // devices, a name length of 16 and a limit of 4 disks. The limit rises to 256 once capabilities
  // can be read, which shows that the later Refresh really asked the driver.
  nvl_dev_deinit();  // capabilities cannot be read
  RaidSystem root;
  EXPECT_FALSE(root.IsValid());
  EXPECT_EQ(root.DiskCount(), 0);
  EXPECT_EQ(root.ControllerCount(), 0);
  EXPECT_EQ(root.MaxNameLength(), 16);
  EXPECT_EQ(root.MaxDisks(), 4);
  root.Refresh();  // still no driver: still nothing
  EXPECT_EQ(root.DiskCount(), 0);

  ASSERT_EQ(nvl_dev_init("\\\\.\\scsi0:", 1), 0);
  root.Refresh();  // a root that never built its tables is built in full
  EXPECT_TRUE(root.IsValid());
  EXPECT_EQ(root.DiskCount(), 4);
  EXPECT_EQ(root.MaxDisks(), 256);
}

TEST(ModelBuild, GetInstanceReplacesInvalidRootOnly) {
  SimSession session(model_test::FolderPath(), ScenarioText(4, {}));
  RaidSystem* first = RaidSystem::GetInstance();
  first->Invalidate();  // whatever an earlier test left
  // The shared root may be replaced after Invalidate, so it is fetched again and first is not used
  // any more.
  RaidSystem* root = RaidSystem::GetInstance();
  ASSERT_TRUE(root->IsValid());
  EXPECT_EQ(root->DiskCount(), 4);
  EXPECT_EQ(RaidSystem::GetInstance(), root);  // a valid root is kept

  nvl_dev_deinit();
  root->Refresh();  // capabilities fail: defaults, but the root stays usable
  // Losing the driver during a refresh does not make an already built root invalid, so GetInstance
  // keeps the same object. Only the explicit Invalidate below makes it build another one.
  EXPECT_TRUE(RaidSystem::GetInstance()->IsValid());
  EXPECT_EQ(RaidSystem::GetInstance(), root);
  EXPECT_EQ(root->MaxNameLength(), 16);

  root->Invalidate();
  RaidSystem* without = RaidSystem::GetInstance();  // built without a driver: invalid, no devices
  EXPECT_FALSE(without->IsValid());
  EXPECT_EQ(without->DiskCount(), 0);
  ASSERT_EQ(nvl_dev_init("\\\\.\\scsi0:", 1), 0);
  RaidSystem* again = RaidSystem::GetInstance();  // the invalid root is replaced
  EXPECT_TRUE(again->IsValid());
  EXPECT_EQ(again->DiskCount(), 4);
}

TEST(ModelBuild, GenerationTwoDriverUsesLegacyFreeWords) {
  // The last argument is the driver version. Exactly 0x02000000 means generation 2, while
  // 0x02010000 in the default scenario means 3.
  SimSession session(model_test::FolderPath(), ScenarioText(4, {{"RAID 1", "MIRROR", "[0,1]", 20, ""}}, "", "", "0x02000000"));
  ASSERT_TRUE(session.Opened());
  RaidSystem root;
  EXPECT_EQ(RaidSystemTestAccess::Generation(root), 2);
  ASSERT_EQ(root.ArrayCount(), 1);
  RaidArray* mirror = static_cast<RaidArray*>(root.Arrays()[0]);
  EXPECT_TRUE(mirror->CanTransform());
  EXPECT_TRUE(mirror->CanUnplug());
}

}  // namespace

namespace {

TEST(ModelFormat, DeviceLocationTable) {
  SimSession session(model_test::FolderPath(), ScenarioText(1, {}));
  ASSERT_TRUE(session.Opened());
  RaidSystem root;  // fills the driver table, so the controller number is the driver ordinal 1
  // Channel and device are stored from 0 and shown from 1. With flag 0x10 the text is
  // controller/channel, and 0x20 or 0x80 adds the device, 0x80 also putting an E before the
  // channel: channel 1, device 3 gives "1/E2/4". Without 0x10 the device becomes Master for 0,
  // Slave for 1 and Unknown beyond that, while the identifier keeps the number, so device 5 ends
  // in "_6".
  struct Case {
    uint32_t flags;
    uint8_t channel, device;
    const char* display;
    const char* identifier;
  } cases[] = {
      {0x10, 1, 0, "1/2", "Device_1_2"},
      {0x10 | 0x80, 1, 3, "1/E2/4", "Device_1_E2_4"},
      {0x10 | 0x20, 1, 3, "1/2/4", "Device_1_2_4"},
      {0x10 | 0x20 | 0x80, 0, 0, "1/E1/1", "Device_1_E1_1"},
      {0x0, 0, 1, "1/1 Slave", "Device_1_1_2"},
      {0x0, 2, 0, "1/3 Master", "Device_1_3_1"},
      {0x0, 0, 5, "1/1 Unknown", "Device_1_1_6"},
  };
  for (const Case& c : cases) {
    NvlDeviceInfoV4 info;
    std::memset(&info, 0, sizeof info);
    info.kind = NVL_KIND_DISK;
    info.disk.controller = 0;
    info.disk.channel = c.channel;
    info.disk.device = c.device;
    info.disk.flags = c.flags;
    std::string display = "old", identifier;
    FormatDeviceLocation(info, display, identifier);
    EXPECT_EQ(display, c.display);
    EXPECT_EQ(identifier, c.identifier);
  }
  // A controller that does not answer: the display text is only cleared.
  NvlDeviceInfoV4 info;
  std::memset(&info, 0, sizeof info);
  info.disk.controller = 7;
  std::string display = "old", identifier = "kept";
  FormatDeviceLocation(info, display, identifier);
  EXPECT_EQ(display, "");
  EXPECT_EQ(identifier, "kept");
}

TEST(ModelFormat, CompositeLevelFromTheFirstValidMember) {
  SimSession session(model_test::FolderPath(), ScenarioText(8, {{"RAID 5", "SUB5", "[0,1,2]", 20, ""},
                                                {"RAID 1", "SUB1", "[3,4]", 20, ""}}));
  ASSERT_TRUE(session.Opened());
  RaidSystem root;
  ASSERT_EQ(root.ArrayCount(), 2);
  // Relies on the arrays being listed in scenario order, SUB5 first. Disk 7 is outside both arrays
  // and serves as the plain disk member.
  const uint32_t raid5 = root.Arrays()[0]->id, raid1 = root.Arrays()[1]->id;
  const uint32_t disk = root.GetDisk(7)->id;
  // Ids 0 and 0xFFFFFFFF are empty slots and are skipped. For {0, raid5, disk} the first valid
  // member is a RAID 5 array, so type 1 becomes "RAID 5/0" with code 10. For {disk, raid5} it is a
  // disk, so the level stays plain RAID 0 with code 1.
  struct Case {
    uint8_t type;
    std::vector<uint32_t> members;
    const char* text;
    int code;
  } cases[] = {
      {1, {0, raid5, disk}, "RAID 5/0", 10},  // the first valid member decides
      {1, {raid1, disk}, "RAID 1/0", 8},
      {1, {disk, raid5}, "RAID 0", 1},        // a later array member does not count
      {2, {0xFFFFFFFFu, raid1}, "RAID 0/1", 9},
      {2, {disk}, "RAID 1", 2},
      {3, {raid5}, "RAID 5", 3},
      {7, {disk}, "JBOD", 7},
      {6, {disk}, "Unknown", 6},
      {1, {0x7FFFFFF0u}, "RAID 0", 1},        // an unreadable member: a plain level
  };
  for (const Case& c : cases) {
    NvlDeviceInfoV4 info;
    std::memset(&info, 0, sizeof info);
    info.kind = NVL_KIND_ARRAY;
    info.array.raid_type = c.type;
    info.array.member_count = static_cast<uint8_t>(c.members.size());
    for (size_t i = 0; i < c.members.size(); ++i) info.array.members[i] = c.members[i];
    std::string text;
    EXPECT_EQ(FormatRaidLevel(info, text), c.code) << c.text;
    EXPECT_EQ(text, c.text);
  }
}

// Writes bytes into the simulated controller flash.
void WriteFlash(int offset, const std::vector<unsigned char>& bytes) {
  const unsigned char on = 15, off = 0;
  // The write is bracketed by switching the write enable on and off again. ASSERT_EQ needs a void
  // function and leaves only this helper, so after a failure the calling test still goes on.
  ASSERT_EQ(nvl_flash_write_buf(0, NVL_FLASH_WRITE_ENABLE, &on, 1), 0);
  ASSERT_EQ(nvl_flash_write_buf(0, offset, bytes.data(), static_cast<int>(bytes.size())), 0);
  ASSERT_EQ(nvl_flash_write_buf(0, NVL_FLASH_WRITE_ENABLE, &off, 1), 0);
}

TEST(ModelFormat, OptionRomVersionProbedOnce) {
  SimSession session(model_test::FolderPath(), ScenarioText(1, {}));
  ASSERT_TRUE(session.Opened());
  RaidSystem root;
  RaidController* controller = root.FindController(0);
  ASSERT_NE(controller, nullptr);
  std::string text = "untouched";
  bool efi = true;
  EXPECT_FALSE(controller->GetBiosVersion(text, efi));  // blank flash: no image
  EXPECT_EQ(text, "untouched");
  // The second question reads no flash: an injected read failure is still there afterwards.
  ASSERT_EQ(nvlsim_fail_call("nvl_flash_read_buf", 1), 0);
  // The miss is remembered as well. If this call read the flash it would use up the injected
  // failure, and the direct read below would succeed instead of failing. That direct read also
  // clears the failure out of the way before the fresh root probes.
  EXPECT_FALSE(controller->GetBiosVersion(text, efi));
  unsigned char probe[16];
  EXPECT_NE(nvl_flash_read_buf(0, 0, probe, sizeof probe), 0);

  // An EFI image of two blocks at 0x10000 whose version text runs across the block boundary.
  std::vector<unsigned char> image(1024, 0);
  // 0x55 0xAA opens a PCI option ROM, and byte 2 gives its length in 512-byte blocks, so 2 must
  // agree with the 1024 bytes of the image. Bytes 4 and 5 hold the EFI signature 0x0EF1, low byte
  // first.
  image[0] = 0x55;
  image[1] = 0xAA;
  image[2] = 2;
  image[4] = 0xF1;
  image[5] = 0x0E;
  const char version[] = "Option ROM v2.31.7-x";
  // The text starts at byte 499, so "v2" fills bytes 510 and 511 and ".31.7-x" begins the second
  // block. A search that looked at one block at a time would miss the version. The expected result
  // ends before "-x".
  std::memcpy(image.data() + 512 - 13, version, sizeof version - 1);
  WriteFlash(0x10000, image);
  RaidSystem fresh;  // a new controller object probes again
  RaidController* again = fresh.FindController(0);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->GetBiosVersion(text, efi));
  EXPECT_EQ(text, "v2.31.7");
  EXPECT_TRUE(efi);
  // Reset so that the next call proves the cached answer sets the flag too, and not only the text.
  efi = false;
  EXPECT_TRUE(again->GetBiosVersion(text, efi));  // from the cache
  EXPECT_EQ(text, "v2.31.7");
  EXPECT_TRUE(efi);
}

}  // namespace

namespace {

TEST(ModelBuild, FullWidthTextsAreBounded) {
  std::string scenario = ScenarioText(1, {});
  const std::string model = "\"model\": \"ZB-HD1000S\", \"serial\": \"ZBT00000\"";
  // The model is exactly 40 characters and the serial exactly 20, ending in X and Y. A text cut
  // one short would lose that letter, and one read past the field would carry extra characters.
  scenario.replace(scenario.find(model), model.size(),
                   "\"model\": \"M123456789M123456789M123456789M12345678X\", \"serial\": \"S123456789S12345678Y\"");
  SimSession session(model_test::FolderPath(), scenario);
  ASSERT_TRUE(session.Opened());
  RaidSystem root;
  ASSERT_EQ(root.DiskCount(), 1);
  PhysicalDisk* disk = root.GetDisk(0);
  // The driver fills both fields to their last byte without a NUL; the texts stop at the widths.
  EXPECT_EQ(disk->serialText, "S123456789S12345678Y");
  EXPECT_EQ(disk->modelText, "M123456789M123456789M123456789M12345678X-S123456789S12345678Y");
}

// Reports a running check for any disk id, 100 further on at each call out of 1000. The first two
// samples are 100 and 200, which the model scales to 2000 and 4000 of 20000.
bool CheckRuns(uint32_t, uint64_t* next, uint64_t* capacity) {
  static uint64_t step = 0;
  *next = (step += 100);
  *capacity = 1000;
  return true;
}
uint32_t diskTick = 5000;
uint32_t DiskTick() { return diskTick; }

TEST(ModelBuild, DiskSamplesSurviveRefresh) {
  SimSession session(model_test::FolderPath(), ScenarioText(2, {}));
  ASSERT_TRUE(session.Opened());
  // The cache outlives any single root, so samples left by an earlier test are dropped before this
  // one measures a rate.
  ClearDiskSampleCache();
  SetCheckProgressReader(CheckRuns);
  SetProgressTickSource(DiskTick);
  RaidSystem root;
  root.GetDisk(0)->SampleProgress();
  diskTick += 10000;
  root.GetDisk(0)->SampleProgress();  // 2000 -> 4000 of 20000 in 10 s
  // The check moved 2000 units in 10 seconds, or 200 per second, and 16000 units remain, so 80
  // seconds are left.
  EXPECT_EQ(root.GetDisk(0)->GetRemainingSeconds(), 80);
  root.Refresh();
  EXPECT_EQ(root.GetDisk(0)->GetRemainingSeconds(), 80);  // saved by the root, loaded by the new disk
  // Disk 1 was never sampled, so there is no rate to estimate from and the answer is -1.
  EXPECT_EQ(root.GetDisk(1)->GetRemainingSeconds(), -1);
  // Both hooks are process-wide and point to functions of this test, so they are taken out again
  // for the tests that follow.
  SetProgressTickSource(nullptr);
  SetCheckProgressReader(nullptr);
}

}  // namespace

}  // namespace zb
