// DeviceApi: the wrappers over the device library and their added work, run against the simulated
// driver with recording slot-status and task-store hooks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "nvlio/nvlsim.h"
#include "server/model/device_api.h"
#include "server/model/slot_status.h"
#include "server/model/tests/create_records.h"

namespace zb {

namespace {

// Records the slot-status work that the wrappers ask for.
class RecordingSlots : public SlotStatusHooks {
 public:
  // Calls are kept in order with both arguments, so a test can compare the whole list and catch a
  // missing, extra or reordered refresh.
  void RefreshSlotStatus(uint32_t id, uint32_t extra) override { refreshed.emplace_back(id, extra); }
  void RefreshAllSlotStatus() override { ++refreshed_all; }
  void SendSlotStatus(int controller, int slot, uint32_t status) override {
    sent.push_back({controller, slot, status});
  }
  struct Sent {
    int controller, slot;
    uint32_t status;
    // Lets whole vectors of sent statuses be compared in one expectation.
    bool operator==(const Sent&) const = default;
  };
  std::vector<std::pair<uint32_t, uint32_t>> refreshed;
  int refreshed_all = 0;
  std::vector<Sent> sent;
};

// A task store of records {u32 target, char name[12]}: deleting clears the record's target field
// as the real store does; adding appends it again.
class FakeTasks : public TaskStoreHooks {
 public:
  // Puts a record straight into the store without a log entry, so the log holds just what the
  // wrappers did. Bytes 0 to 3 are the target, 4 to 15 the name; copying at most 11 characters
  // keeps the last byte zero, which Name needs as its terminator.
  void Add(uint32_t target, const std::string& name) {
    std::vector<uint8_t> r(16, 0);
    std::memcpy(r.data(), &target, 4);
    std::memcpy(r.data() + 4, name.data(), std::min<size_t>(name.size(), 11));
    store.push_back(r);
  }
  static std::string Name(const std::vector<uint8_t>& r) { return std::string(reinterpret_cast<const char*>(r.data() + 4)); }
  // Positions are plain indexes into the store, so they shift on deletion: once position 3 is
  // erased, the record from position 4 is read at 3. A false result marks the end for a caller
  // that scans upwards.
  bool ReadTask(int position, std::vector<uint8_t>& record) override {
    if (position < 0 || position >= static_cast<int>(store.size())) return false;
    record = store[static_cast<size_t>(position)];
    return true;
  }
  uint32_t GetTaskTarget(const std::vector<uint8_t>& record) override {
    uint32_t t = 0;
    std::memcpy(&t, record.data(), 4);
    return t;
  }
  void SetTaskTarget(std::vector<uint8_t>& record, uint32_t id) override { std::memcpy(record.data(), &id, 4); }
  // Operation 2 deletes and any other value adds. The log line is written before the lookup, so a
  // delete that finds no record is logged as well, with the target the caller's record held at
  // that moment.
  int UpdateTask(std::vector<uint8_t>& record, int operation) override {
    log.push_back((operation == 2 ? "delete " : "add ") + Name(record) + " " + std::to_string(GetTaskTarget(record)));
    if (operation == 2) {
      // Matches by name and not by target, so the tasks of one test need distinct names; with
      // duplicates the first would go.
      auto it = std::find_if(store.begin(), store.end(), [&](const auto& r) { return Name(r) == Name(record); });
      if (it == store.end()) return -1;
      store.erase(it);
      // Clears the target in the caller's copy. A caller that adds the same record again must
      // first put the id back, or the log shows "add verify 0" in place of the array's id.
      SetTaskTarget(record, 0);
      return 0;
    }
    store.push_back(record);
    return 0;
  }
  std::vector<std::vector<uint8_t>> store;
  std::vector<std::string> log;
};

// Gives each test its own directory tree, a freshly initialized simulated driver and empty
// recorders. Derived fixtures choose another machine by overriding ScenarioText, which SetUp
// calls; a call from the base constructor would not reach their override.
class DeviceApiTest : public ::testing::Test {
 protected:
  // Scenario text for the test, or empty for the built-in default.
  virtual std::string ScenarioText() const { return ""; }

  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/device-api-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    for (const char* sub : {"state", "sys", "run", "tmp"}) std::filesystem::create_directories(dir_ + "/" + sub);
    // The environment is set up before DevInit, the first call into the library, so that the
    // test's own directories and scenario apply from the start.
    setenv("NVLIO_STATE_DIR", (dir_ + "/state").c_str(), 1);
    setenv("NVLZB_SYSTEM_DIR", (dir_ + "/sys").c_str(), 1);
    setenv("NVLZB_RUN_DIR", (dir_ + "/run").c_str(), 1);
    setenv("TMPDIR", (dir_ + "/tmp").c_str(), 1);
    setenv("NVLIO_CLOCK", "manual", 1);
    const std::string text = ScenarioText();
    if (text.empty()) {
      // The environment outlives a test within the process; without this, a scenario path set by
      // an earlier test would still be in force.
      unsetenv("NVLIO_SCENARIO");
    } else {
      // The temporary stream is closed at the end of this statement, so the file is complete
      // before DevInit runs.
      std::ofstream(dir_ + "/scenario.json") << text;
      setenv("NVLIO_SCENARIO", (dir_ + "/scenario.json").c_str(), 1);
    }
    ASSERT_EQ(DeviceApi::DevInit("\\\\.\\scsi0:", 1), 0);
    uint32_t ids[16];
    const int n = DeviceApi::GetPhysicalDevices(0, ids, 16);
    ASSERT_GT(n, 0);
    // Kept in the order the driver lists them. The tests rely on it: disks_[5], for example, is
    // expected at slot 5.
    disks_.assign(ids, ids + n);
    // Installed last, so that initialization and the device listing leave nothing in the
    // recorders.
    DeviceApi::SetSlotStatusHooks(&slots_);
    DeviceApi::SetTaskStoreHooks(&tasks_);
  }

  // The hooks are detached before the library shuts down, because they point at members of this
  // fixture that are about to be destroyed. The error code overload keeps a failed cleanup from
  // throwing.
  void TearDown() override {
    DeviceApi::SetSlotStatusHooks(nullptr);
    DeviceApi::SetTaskStoreHooks(nullptr);
    DeviceApi::DevDeinit();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Creates an array without going through the wrappers (no hook traffic).
  uint32_t MakeArray(uint8_t type, const std::vector<uint32_t>& members, const char* name) {
    NvlCreateArrayParamsV3 p = ops_test::RecordV3(type, members, name);
    const uint32_t id = nvl_create_array_v3(&p);
    EXPECT_NE(id, 0u);
    return id;
  }

  static std::vector<uint32_t> Arrays() {
    uint32_t ids[64];
    const int n = DeviceApi::GetLogicalDevices(0, ids, 64);
    // A negative count signals an error and can't be used as a range end, so it becomes an empty
    // list.
    return n < 0 ? std::vector<uint32_t>{} : std::vector<uint32_t>(ids, ids + n);
  }

  static NvlDeviceInfoV4 Info(uint32_t id) {
    NvlDeviceInfoV4 info;
    std::memset(&info, 0xCC, sizeof info);  // the wrapper sets the size field itself
    EXPECT_EQ(DeviceApi::GetDeviceInfoV4(0, id, &info), 0);
    return info;
  }

  std::string dir_;
  std::vector<uint32_t> disks_;
  RecordingSlots slots_;
  FakeTasks tasks_;
};

// Runs each wrapper twice with the same arguments: the first call meets one injected library
// failure and must refresh nothing, the second succeeds and must refresh exactly the new id.
TEST_F(DeviceApiTest, CreateWrappersRefreshTheSlotsOfAValidIdOnly) {
  struct Case {
    const char* what;
    const char* library_call;
    int source_disk;  // >= 0: a RAID 0 source on that disk is made first (transformations)
    std::function<uint32_t(uint32_t source)> call;
  };
  const std::vector<Case> cases = {
      {"CreateArray", "nvl_create_array", -1,
       [this](uint32_t) {
         // Filled by hand because the shared record helpers build only the two later versions. The
         // memset supplies the terminator after the two name bytes.
         NvlCreateArrayParamsV1 p;
         std::memset(&p, 0, sizeof p);
         p.type = NVL_RAID_1;
         p.member_count = 2;
         std::memcpy(p.name, "A1", 2);
         p.members[0] = disks_[0];
         p.members[1] = disks_[1];
         return DeviceApi::CreateArray(0, &p);
       }},
      {"CreateArrayV2", "nvl_create_array_v2", -1,
       [this](uint32_t) {
         NvlCreateArrayParams p = ops_test::RecordV2(NVL_RAID_0, {disks_[2]}, "A2");
         return DeviceApi::CreateArrayV2(0, &p);
       }},
      {"CreateArrayV3", "nvl_create_array_v3", -1,
       [this](uint32_t) {
         NvlCreateArrayParamsV3 p = ops_test::RecordV3(NVL_RAID_0, {disks_[3]}, "A3");
         return DeviceApi::CreateArrayV3(0, &p);
       }},
      {"CreateTransform", "nvl_create_transform", 0,
       [this](uint32_t source) {
         NvlCreateArrayParams p = ops_test::RecordV2(NVL_RAID_0, {disks_[0], disks_[1]}, "Src");
         return DeviceApi::CreateTransform(0, source, &p);
       }},
      {"CreateTransformV2", "nvl_create_transform_v2", 6,
       [this](uint32_t source) {
         NvlCreateArrayParamsV3 p = ops_test::RecordV3(NVL_RAID_0, {disks_[6], disks_[7]}, "Src");
         return DeviceApi::CreateTransformV2(0, source, &p);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Frees the disks taken by the previous case; disks_[0], for one, is used by both the first
    // and the fourth. The ids in disks_ stay in use without being read again.
    ASSERT_EQ(nvlsim_reset(), 0);
    // Made before the failure is armed, so that creating the source can't use it up. Cases without
    // a source pass 0, which their calls ignore.
    const uint32_t source = c.source_disk >= 0 ? MakeArray(NVL_RAID_0, {disks_[c.source_disk]}, "Src") : 0;
    slots_.refreshed.clear();
    ASSERT_EQ(nvlsim_fail_call(c.library_call, 1), 0);
    EXPECT_EQ(c.call(source), 0u) << "the library's failure comes back unchanged";
    EXPECT_TRUE(slots_.refreshed.empty()) << "no slot refresh for a failure";
    const uint32_t id = c.call(source);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(slots_.refreshed.size(), 1u);
    EXPECT_EQ(slots_.refreshed[0], std::make_pair(id, 0u));
  }
}

TEST_F(DeviceApiTest, DeleteRemovesTheFirstTenTasksAimedAtTheArrayAfterTheDelete) {
  const uint32_t id = MakeArray(NVL_RAID_1, {disks_[0], disks_[1]}, "Doomed");
  // Three decoys at the front of the store: another disk, target 0 and target 0xFFFFFFFF. None of
  // them may be deleted or counted towards the limit of ten.
  tasks_.Add(disks_[5], "other");
  tasks_.Add(0, "none");
  tasks_.Add(0xFFFFFFFFu, "invalid");
  // Tasks t2, t5 and t8 aim at a member disk and the other eight at the array itself. Both kinds
  // count as aimed at the array, which makes eleven, so the limit of ten leaves t10.
  for (int i = 0; i < 11; ++i) tasks_.Add(i % 3 == 2 ? disks_[1] : id, "t" + std::to_string(i));

  ASSERT_EQ(nvlsim_fail_call("nvl_delete_array", 1), 0);
  EXPECT_NE(DeviceApi::DeleteArrayWithTasks(0, id, 0), 0);
  EXPECT_TRUE(tasks_.log.empty()) << "a failed delete deletes no task";
  EXPECT_TRUE(slots_.refreshed.empty());
  EXPECT_EQ(Arrays(), std::vector<uint32_t>{id});

  ASSERT_EQ(DeviceApi::DeleteArrayWithTasks(0, id, 0), 0);
  EXPECT_TRUE(Arrays().empty());
  ASSERT_EQ(tasks_.log.size(), 10u);
  // Nine characters cover "delete t0" and cut off the target id that follows.
  EXPECT_EQ(tasks_.log.front().substr(0, 9), "delete t0");
  EXPECT_EQ(tasks_.log.back().substr(0, 9), "delete t9");
  std::vector<std::string> left;
  for (const auto& r : tasks_.store) left.push_back(FakeTasks::Name(r));
  EXPECT_EQ(left, (std::vector<std::string>{"other", "none", "invalid", "t10"}));
  // The refresh goes to the former members and not to the array's id, which no longer exists by
  // then.
  EXPECT_EQ(slots_.refreshed, (std::vector<std::pair<uint32_t, uint32_t>>{{disks_[0], 0}, {disks_[1], 0}}));

  EXPECT_EQ(DeviceApi::DeleteArrayWithTasks(0, 0x7777, 0), -1) << "an unreadable array";
  EXPECT_EQ(tasks_.log.size(), 10u);
}

// Two refusals come first, an empty mask with a good name and then a name with a space, and
// neither may touch a task. The successful rename then has to delete and add again each task aimed
// at the array or one of its members.
TEST_F(DeviceApiTest, RenameReRegistersTheTasksOnlyWhenANameWasSet) {
  const uint32_t id = MakeArray(NVL_RAID_1, {disks_[0], disks_[1]}, "Old");
  tasks_.Add(id, "verify");
  tasks_.Add(disks_[6], "elsewhere");
  tasks_.Add(disks_[0], "check");
  NvlArrayInfoUpdate u;
  std::memset(&u, 0, sizeof u);
  std::strcpy(u.name, "New");
  u.mask = 0;
  EXPECT_NE(DeviceApi::SetArrayInfoUpdatingTasks(0, id, &u), 0);
  u.mask = NVL_UPDATE_NAME;
  std::strcpy(u.name, "no good");
  EXPECT_NE(DeviceApi::SetArrayInfoUpdatingTasks(0, id, &u), 0);
  EXPECT_TRUE(tasks_.log.empty()) << "nothing renamed, no task touched";

  std::strcpy(u.name, "New");
  ASSERT_EQ(DeviceApi::SetArrayInfoUpdatingTasks(0, id, &u), 0);
  const std::string target = std::to_string(id), member = std::to_string(disks_[0]);
  // The ids in the "add" entries show that the wrapper restores the target which the delete
  // cleared. Added records go to the end: verify, elsewhere, check becomes elsewhere, check,
  // verify after the first task, yet verify must not be handled a second time. The task on
  // disks_[6] stays out of the log.
  EXPECT_EQ(tasks_.log, (std::vector<std::string>{"delete verify " + target, "add verify " + target,
                                                  "delete check " + member, "add check " + member}));
  EXPECT_EQ(std::string(Info(id).array.name), "New");
  EXPECT_EQ(DeviceApi::SetArrayInfoUpdatingTasks(0, 0x7777, &u), -1);
}

TEST_F(DeviceApiTest, RemovalCountWords) {
  const uint32_t a = MakeArray(NVL_RAID_1, {disks_[0], disks_[1]}, "Out");
  // A test mode count word goes through unchanged and removes nothing.
  uint32_t ids[2] = {a, 0};
  // The low byte still says one device, but with 0x100 set the array stays listed and no slot is
  // marked, although the call returns 0.
  EXPECT_EQ(DeviceApi::RemoveDevicesAndMarkSlots(0, 0x101, ids), 0);
  EXPECT_EQ(Arrays(), std::vector<uint32_t>{a});
  EXPECT_TRUE(slots_.sent.empty());
  // Count 0: 1 and no call.
  EXPECT_EQ(DeviceApi::RemoveDevicesAndMarkSlots(0, 0, ids), 1);
  // Two devices: one library call each. The first one is made to fail, the second goes on, and the
  // result is the last call's.
  uint32_t two[2] = {disks_[4], disks_[5]};
  // Only the first library call fails. The result is still 0, so the slot list and the disk count
  // are what reveal that disks_[4] stayed.
  ASSERT_EQ(nvlsim_fail_call("nvl_remove_devices", 1), 0);
  EXPECT_EQ(DeviceApi::RemoveDevicesAndMarkSlots(0, 2, two), 0);
  EXPECT_EQ(slots_.sent, (std::vector<RecordingSlots::Sent>{{0, 5, SlotBit::Removed}}));
  uint32_t left[8];
  EXPECT_EQ(DeviceApi::GetPhysicalDevices(0, left, 8), 7) << "only the second disk went";
  // An array marks the slots of its member disks.
  slots_.sent.clear();
  ids[0] = a;
  // Unlike 0x101 above, this word does remove the one device in the list.
  ASSERT_EQ(DeviceApi::RemoveDevicesAndMarkSlots(0, 0x10001, ids), 0);
  EXPECT_EQ(slots_.sent, (std::vector<RecordingSlots::Sent>{{0, 0, SlotBit::Removed},
                                                           {0, 1, SlotBit::Removed}}));
  EXPECT_TRUE(Arrays().empty());
  // A refused removal marks nothing.
  slots_.sent.clear();
  uint32_t member[1] = {disks_[2]};
  // Makes disks_[2] a member of an array, which is why its removal on its own is refused below.
  const uint32_t b = MakeArray(NVL_RAID_0, {disks_[2]}, "B");
  ASSERT_NE(b, 0u);
  EXPECT_EQ(DeviceApi::RemoveDevicesAndMarkSlots(0, 1, member), 1);
  EXPECT_TRUE(slots_.sent.empty());
}

TEST_F(DeviceApiTest, RefreshesThatFollowSuccessOnlyAndTheOnesThatAlwaysCome) {
  const uint32_t a = MakeArray(NVL_RAID_1, {disks_[0], disks_[1]}, "R");
  struct Case {
    const char* what;
    std::function<int()> call;
    bool succeeds;
    uint32_t refreshed;  // id refreshed on success
  };
  // The order of the rows matters, as nothing is reset between them: each "again" row is refused
  // because the row before it took effect. The last row is refused because the mirror has lost no
  // disk.
  const std::vector<Case> cases = {
      {"AddSpareDisk", [&] { return DeviceApi::AddSpareDisk(0, disks_[4]); }, true, disks_[4]},
      {"AddSpareDisk again", [&] { return DeviceApi::AddSpareDisk(0, disks_[4]); }, false, 0},
      {"RemoveSpareDisk", [&] { return DeviceApi::RemoveSpareDisk(0, disks_[4]); }, true, disks_[4]},
      {"RemoveSpareDisk again", [&] { return DeviceApi::RemoveSpareDisk(0, disks_[4]); }, false, 0},
      {"SetArrayState verify", [&] { return DeviceApi::SetArrayState(0, a, NVL_CMD_START_VERIFY); }, true, a},
      {"SetArrayState verify again", [&] { return DeviceApi::SetArrayState(0, a, NVL_CMD_START_VERIFY); }, false, 0},
      {"AddDiskToArray not critical", [&] { return DeviceApi::AddDiskToArray(0, a, disks_[5]); }, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row is judged on its own calls; without the clear, entries from the row before would
    // remain.
    slots_.refreshed.clear();
    const int r = c.call();
    EXPECT_EQ(r == 0, c.succeeds);
    if (c.succeeds) EXPECT_EQ(slots_.refreshed, (std::vector<std::pair<uint32_t, uint32_t>>{{c.refreshed, 0}}));
    else EXPECT_TRUE(slots_.refreshed.empty());
  }
  // Disk initialisation refreshes every id, also when the library refuses.
  slots_.refreshed.clear();
  // A free disk and a member of the mirror: the member makes the library refuse, and both ids must
  // still be refreshed in the order given.
  uint32_t ids[2] = {disks_[6], disks_[0]};
  EXPECT_NE(DeviceApi::InitDisks(0, 2, ids), 0);
  EXPECT_EQ(slots_.refreshed, (std::vector<std::pair<uint32_t, uint32_t>>{{disks_[6], 0}, {disks_[0], 0}}));
  // A rescan refreshes every slot first.
  EXPECT_EQ(DeviceApi::RescanDevices(0), 0);
  EXPECT_EQ(slots_.refreshed_all, 1);
}

// ---- record fix-up and DV mode, on scenarios of their own ----

class OddDeviceTest : public DeviceApiTest {
 protected:
  // Two ordinary disks and a third device of type 4, which becomes disks_[2].
  std::string ScenarioText() const override {
    return R"({"clock": "manual", "drivers": [{"name": "nvliop", "controllers": [{"scsi_port": 0,
      "disks": [{"channel": 0, "serial": "D1"}, {"channel": 1, "serial": "D2"},
                {"channel": 2, "serial": "ENC", "device_type": 4}]}]}]})";
  }
};

// Reads the same device twice, directly from the library and through the wrapper, so the
// difference is the wrapper's own work: 4 becomes the tape type, while a hard disk and an array
// record come through unaltered.
TEST_F(OddDeviceTest, DeviceTypeFourIsReportedAsThreeAndArrayRecordsStayAsTheyAre) {
  const uint32_t odd = disks_[2];
  NvlDeviceInfoV4 raw;
  std::memset(&raw, 0, sizeof raw);
  // The direct call needs the size from its caller, which the wrapper otherwise fills in.
  raw.size = sizeof raw;
  ASSERT_EQ(nvl_get_device_info_v4(odd, &raw), 0);
  EXPECT_EQ(raw.disk.device_type, 4);
  EXPECT_EQ(Info(odd).disk.device_type, NVL_DEVTYPE_TAPE);
  EXPECT_EQ(Info(disks_[0]).disk.device_type, NVL_DEVTYPE_HARD_DISK);

  const uint32_t a = MakeArray(NVL_RAID_1, {disks_[0], disks_[1]}, "Same");
  std::memset(&raw, 0, sizeof raw);
  raw.size = sizeof raw;
  ASSERT_EQ(nvl_get_device_info_v4(a, &raw), 0);
  const NvlDeviceInfoV4 wrapped = Info(a);
  // The direct record started as zeros and the wrapped one as 0xCC bytes, so equality also shows
  // that none of the filler is left in the wrapper's result.
  EXPECT_EQ(std::memcmp(&raw, &wrapped, sizeof raw), 0);
  EXPECT_NE(DeviceApi::GetDeviceInfoV4(0, a, nullptr), 0);
}

// The scenario depends on the running test's name, so renaming a test can change its machine. A
// name starting with W gets capability bits 33, others 41, and the two differ by the 0x08 bit; a
// name containing PerPosition gets DV mode 1, others mode 2.
class DvModeTest : public DeviceApiTest {
 protected:
  std::string ScenarioText() const override {
    const char* bits = ::testing::UnitTest::GetInstance()->current_test_info()->name()[0] == 'W' ? "33" : "41";
    return std::string(R"({"clock": "manual", "drivers": [{"name": "nvliop", "dv_mode": )") +
           (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()).find("PerPosition") !=
                    std::string::npos
                ? "1"
                : "2") +
           R"(, "caps": {"capability_bits": )" + bits +
           R"(}, "controllers": [{"scsi_port": 0, "disks": [{"channel": 0}, {"channel": 1}]}]}]})";
  }
};

TEST_F(DvModeTest, WithoutTheCapabilityBitNothingIsAsked) {
  // The driver would answer the query (DV mode 2), but capability byte 68 lacks 0x08.
  uint8_t block[36];
  std::memset(block, 0xEE, sizeof block);
  EXPECT_EQ(DeviceApi::QueryDvMode(0, block), 0);
  EXPECT_EQ(block[0], 0xEE) << "the block is left alone";
}

TEST_F(DvModeTest, OneArrayModeAnswersTheFirstQuery) {
  uint8_t block[36];
  // The filler makes the zero checked below meaningful: it must have been written by the query,
  // while no array is in DV mode yet.
  std::memset(block, 0xEE, sizeof block);
  EXPECT_EQ(DeviceApi::QueryDvMode(0, block), 2);
  EXPECT_EQ(block[0], 0);
  const uint32_t a = MakeArray(NVL_RAID_1, {disks_[0], disks_[1]}, "Dv");
  ASSERT_EQ(DeviceApi::SetDvModeByDevice(0, a, 1), 0);
  ASSERT_EQ(DeviceApi::QueryDvMode(0, block), 2);
  uint32_t key = 0;
  // In this mode the block starts with the 4-byte key of the array in DV mode, so it is compared
  // with the key in the array's own record.
  std::memcpy(&key, block, 4);
  EXPECT_EQ(key, Info(a).array.key);
  EXPECT_NE(DeviceApi::SetDvModeBySlot(0, 3, 1), 0) << "positions belong to the other mode";
}

// Here the block holds one byte per position: setting slot 3 must turn byte 3 to 1 and leave its
// neighbour at 0. The result 1 tells a caller to read it this way, where 2 means an array key.
TEST_F(DvModeTest, PerPositionModeAnswersTheSecondQuery) {
  uint8_t block[36] = {0};
  ASSERT_EQ(DeviceApi::SetDvModeBySlot(0, 3, 1), 0);
  EXPECT_EQ(DeviceApi::QueryDvMode(0, block), 1);
  EXPECT_EQ(block[3], 1);
  EXPECT_EQ(block[2], 0);
  EXPECT_EQ(DeviceApi::SetDvModeParameters(0, 1, 2, 3, 4), 0);
}

}  // namespace

namespace {

// Controller values that change without any driver call (temperatures, battery) are never answered
// from memory: a change of the machine shows at the next call, without a model refresh between.
class ControllerSensorsTest : public DeviceApiTest {
 protected:
  // Static and parameterized so the test can write new readings during its run; ScenarioText
  // supplies the first set, 40, 30 and 90.
  static std::string Scenario(int cpu, int board, int charge) {
    return R"({"clock": "manual", "drivers": [{"name": "nvliop", "controllers": [{"scsi_port": 0, "info_v3": {)"
           R"("cpu_temperature": )" + std::to_string(cpu) + R"(, "board_temperature": )" + std::to_string(board) +
           R"(, "battery": {"charge": )" + std::to_string(charge) + R"(}}, "disks": [{"channel": 0, "serial": "D1"}]}]}]})";
  }
  std::string ScenarioText() const override { return Scenario(40, 30, 90); }
};

// The first step repeats the starting values and the later ones change them. The library isn't
// initialized again between steps, so a remembered reading would show up as the previous step's
// number. The step with -5 also checks that a temperature keeps its sign.
TEST_F(ControllerSensorsTest, TemperaturesAndBatteryAreReadAtEveryCall) {
  const struct {
    int cpu, board, charge;
  } steps[] = {{40, 30, 90}, {71, 52, 35}, {-5, 0, 100}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.cpu);
    // Overwrites the file that the scenario variable already names; the reset that follows makes
    // the simulator take up the new values.
    std::ofstream(dir_ + "/scenario.json") << Scenario(s.cpu, s.board, s.charge);
    ASSERT_EQ(nvlsim_reset(), 0);
    NvlControllerInfoV3 info{};
    ASSERT_EQ(DeviceApi::GetControllerInfoV3(0, 0, &info), 0);
    // Widening to int makes a failed check print a number even if the field is a character-sized
    // type.
    EXPECT_EQ(int{info.cpu_temperature}, s.cpu);
    EXPECT_EQ(int{info.board_temperature}, s.board);
    EXPECT_EQ(int{info.battery_charge}, s.charge);
  }
}

}  // namespace

}  // namespace zb
