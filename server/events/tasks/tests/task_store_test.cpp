// The task store over a simulated controller: keys made from disks and arrays, duplicates, targets
// that cannot carry a task, free-slot reuse, expiring once tasks, and resolution to the device whose
// key equals the stored key only.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "nvlio/nvlsim.h"
#include "server/core/runtime/result_code.h"
#include "server/events/tasks/task_store.h"
#include "server/events/tasks/tests/task_test_support.h"
#include "server/model/task_forwarder_hooks.h"
#include "server/model/tests/array_ops_fixture.h"

namespace zb {

namespace {

using namespace tasks_test;
using model_test::ArraySpec;
using model_test::ScenarioText;

const bool kEnvironment = model_test::RegisterFolderEnvironment();

// Runs the store against simulated devices with a clock that moves only when a test says so. Tests
// call LoadMachine first, then add and read tasks through the helpers below.
class TaskStoreTest : public ops_test::OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    // The first Tick sets 10:00:00 and leaves second_ at 1, the value the next Tick will use.
    second_ = 0;
    Tick();
  }
  void TearDown() override {
    // The hooks are process-wide, so they are detached before the base class tears the devices
    // down.
    DeviceApi::SetTaskStoreHooks(nullptr);
    ClearTestClock();
    OpsTest::TearDown();
  }
  // Builds twelve disks. Disks 0 to 10 belong to arrays and disk 11 stays free for the disk tasks.
  // "Data2" is listed before "Data", so a lookup that compares only the beginning of a name would
  // find the wrong array first.
  void LoadMachine(const std::string& caps = "") {
    Load(ScenarioText(12,
                      {ArraySpec{"RAID 1", "Data2", "[0,1]", 0, ""}, ArraySpec{"RAID 5", "Data", "[2,3,4]", 0, ""},
                       ArraySpec{"RAID 0", "Stripe", "[5,6]", 0, ""}, ArraySpec{"RAID 1/0", "Mirrors", "[7,8,9,10]", 0, ""}},
                      caps));
    ::unlink(TaskFilePath().c_str());
    // Attached last, once the machine is loaded and the old task file is gone. From here on,
    // changes to arrays reach the store, which the delete and rename tests depend on.
    DeviceApi::SetTaskStoreHooks(&GetTaskStoreAdapter());
  }
  // Moves the store's clock on by one second (each add gets its own created time).
  void Tick() { SetTestClock(MakePackedTime({27, 3, 1, 10, 0, second_++})); }
  // Ticks before adding, so the task is created at the new second and second_ already points one
  // past it. Use UpdateTask directly where the clock must stand still.
  int Add(const char* name, uint32_t flags, uint32_t id) {
    Tick();
    TaskRecord t = MakeTask(name, flags, id, MakePackedTime({27, 3, 2, 1, 0, 0}));
    return UpdateTask(0, &t, kTaskAdd);
  }
  TaskRecord Read(int n) {
    TaskRecord t;
    // The filler makes a field that the store fails to write show up as 0xEE bytes instead of
    // passing as zero.
    std::memset(&t, 0xEE, sizeof t);
    EXPECT_EQ(ReadTask(0, &t, n), 0) << "task " << n;
    return t;
  }
  // Counts up to the first failed read. Reading is not passive: a once task whose time is over is
  // removed by a read, so calling this can change the file.
  int Count() {
    TaskRecord t;
    int n = 0;
    while (ReadTask(0, &t, n) == 0) ++n;
    return n;
  }
  // Id of the n-th member array of a composite.
  uint32_t MemberArray(uint32_t parent, int n) {
    // The index counts from 0, so index 1 gives the array whose key says "Member 2". An unknown
    // parent gives 0.
    RaidArray* a = Root().FindArray(parent);
    return a != nullptr ? a->info.array.members[n] : 0;
  }
  int second_ = 0;
};

TEST_F(TaskStoreTest, KeysAndTargetNames) {
  LoadMachine();
  const uint32_t mirrors = ArrayNamed("Mirrors");
  struct Case {
    const char* name;
    uint32_t flags;
    uint32_t id;
    std::string key;
    const char* target;
  };
  // A disk key fills all 60 bytes: 20 of serial number followed by 40 of model, copied as the
  // library reports them, without trimming.
  std::string diskKey(60, '\0');
  NvlDeviceInfoV4 info;
  std::memset(&info, 0, sizeof info);
  info.size = sizeof info;
  ASSERT_EQ(nvl_get_device_info_v4(Disk(11), &info), 0);
  std::memcpy(&diskKey[0], info.disk.serial, 20);
  std::memcpy(&diskKey[20], info.disk.model, 40);
  // Array tasks are keyed by name, a member of a composite by its position and the composite's
  // name, and a health check by its own name. The disk task leaves the target name empty because
  // its key already identifies the disk.
  const Case cases[] = {
      {"verify data", TaskFlags::Verify | TaskFlags::Weekly, ArrayNamed("Data"), "Data", "Data"},
      {"rebuild data2", TaskFlags::Rebuild | TaskFlags::Daily, ArrayNamed("Data2"), "Data2", "Data2"},
      {"verify member", TaskFlags::Verify, MemberArray(mirrors, 1), "Member 2 of \"Mirrors\"", "Member 2 of \"Mirrors\""},
      {"smart", TaskFlags::Smart | TaskFlags::EveryHours, Disk(11), diskKey, ""},
      {"all disks", TaskFlags::SurfaceCheck | TaskFlags::Once, 0, std::string(1, '\x11'), ""},
      {"health", TaskFlags::HealthCheck | TaskFlags::Daily, 0, "health", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Add(c.name, c.flags, c.id), 0);
    // The file starts empty and nothing is deleted, so the tasks read back in the order they were
    // added.
    const TaskRecord back = Read(n++);
    EXPECT_STREQ(back.name, c.name);
    // The expected key is padded to 60 bytes, so leftovers behind the text fail the test: "Data"
    // must be followed by 56 zeros.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.key), 60), c.key + std::string(60 - c.key.size(), '\0'));
    // The length is bounded because a target name that fills its 32 bytes may have no terminator.
    EXPECT_EQ(std::string(back.targetName, strnlen(back.targetName, 32)), c.target);
    // The unary plus yields a value, so EXPECT_EQ binds its reference to a copy and not to the
    // field inside the record.
    EXPECT_EQ(+back.deviceId, c.id) << "resolved from the key";
  }
}

TEST_F(TaskStoreTest, HexadecimalKeysWhenTheDriverAsks) {
  // With these capability bits the stored key is the array's numeric key in lowercase hexadecimal,
  // without prefix or leading zeros. The target name stays the readable one, and the key still
  // resolves to the device.
  LoadMachine("{\"capability_bits\": 165}");
  const uint32_t data = ArrayNamed("Data");
  ASSERT_EQ(Add("v", TaskFlags::Verify | TaskFlags::Daily, data), 0);
  const TaskRecord back = Read(0);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", Root().FindArray(data)->info.array.key);
  EXPECT_STREQ(reinterpret_cast<const char*>(back.key), hex);
  EXPECT_STREQ(back.targetName, "Data");
  EXPECT_EQ(+back.deviceId, data);
}

TEST_F(TaskStoreTest, DuplicatesAndTargetsThatCannotCarryATask) {
  LoadMachine();
  const uint32_t disk = Disk(11);
  ASSERT_EQ(Add("smart", TaskFlags::Smart | TaskFlags::Daily, disk), 0);
  // For disk tasks the kind and the disk make a duplicate; a weekly schedule in place of a daily
  // one does not help.
  EXPECT_EQ(Add("smart again", TaskFlags::Smart | TaskFlags::Weekly, disk), -1);
  EXPECT_EQ(Add("surface", TaskFlags::SurfaceCheck | TaskFlags::Daily, disk), 0);
  // The smart task is no longer the newest one for this disk, so the search must go past the
  // surface check to find it.
  EXPECT_EQ(Add("smart after surface", TaskFlags::Smart, disk), -1);
  ASSERT_EQ(Add("verify 1", TaskFlags::Verify | TaskFlags::Daily, ArrayNamed("Data")), 0);
  // Verify tasks are exempt: one array may carry several of the same kind.
  EXPECT_EQ(Add("verify 2", TaskFlags::Verify | TaskFlags::Daily, ArrayNamed("Data")), 0);
  ASSERT_EQ(Add("health", TaskFlags::HealthCheck | TaskFlags::Daily, 0), 0);
  EXPECT_EQ(Add("health", TaskFlags::HealthCheck | TaskFlags::Weekly, 0), -1);
  EXPECT_EQ(Add("healthy", TaskFlags::HealthCheck | TaskFlags::Weekly, 0), 0) << "a longer name is another key";
  // Six of the adds above succeeded: smart, surface, both verifies, health and healthy.
  EXPECT_EQ(Count(), 6);

  const std::string before = TaskFileBytes();
  const int missing = AsResult(ResultCode::TaskTargetMissing);
  // A RAID 0 array holds no redundancy to verify. A composite is refused as a whole; its member
  // arrays take the task instead, as the key test shows.
  EXPECT_EQ(Add("raid 0", TaskFlags::Verify, ArrayNamed("Stripe")), missing);
  EXPECT_EQ(Add("composite", TaskFlags::Verify, ArrayNamed("Mirrors")), missing);
  EXPECT_EQ(Add("disk as array", TaskFlags::Verify, disk), missing);
  EXPECT_EQ(Add("array as disk", TaskFlags::Smart, ArrayNamed("Data")), missing);
  EXPECT_EQ(Add("unknown", TaskFlags::Rebuild, 0x7777), missing);
  // Flags that give only a schedule name no kind of task, so even a valid array is refused.
  EXPECT_EQ(Add("no kind", TaskFlags::Daily, ArrayNamed("Data")), missing);
  // Losing both disks of the RAID 1 array disables "Data2". This comes last because the disks stay
  // failed for the rest of the test.
  ASSERT_EQ(nvlsim_fail_disk(Disk(0)), 0);
  ASSERT_EQ(nvlsim_fail_disk(Disk(1)), 0);
  EXPECT_EQ(Add("disabled", TaskFlags::Verify, ArrayNamed("Data2")), missing);
  EXPECT_EQ(Add("failed disk", TaskFlags::Smart, Disk(0)), missing);
  EXPECT_EQ(TaskFileBytes(), before) << "nothing written";
}

// A task for "Data" never resolves to "Data2", whichever comes first; without "Data" it resolves
// to nothing.
TEST_F(TaskStoreTest, ResolvesOnlyToTheArrayWhoseKeyIsEqual) {
  LoadMachine();
  ASSERT_EQ(Add("data", TaskFlags::Verify | TaskFlags::Daily, ArrayNamed("Data")), 0);
  ASSERT_EQ(Add("data2", TaskFlags::Verify | TaskFlags::Daily, ArrayNamed("Data2")), 0);
  EXPECT_EQ(+Read(0).deviceId, ArrayNamed("Data"));
  EXPECT_EQ(+Read(1).deviceId, ArrayNamed("Data2"));
  // Goes through the storage model and not the store; the hooks set in LoadMachine carry the
  // deletion over to the tasks.
  ASSERT_EQ(Root().DeleteArray(ArrayNamed("Data")), 0);
  EXPECT_EQ(Count(), 1) << "deleting the array deleted its task";
  // Written with WriteTaskSlot because UpdateTask refuses a task whose target is missing. The
  // record is zeroed by MakeTask, so the four copied letters form the complete key.
  TaskRecord t = MakeTask("orphan", TaskFlags::Verify | TaskFlags::Daily, 0, 1);
  std::memcpy(t.key, "Data", 4);
  Tick();
  ASSERT_EQ(WriteTaskSlot(&t, kTaskAdd), 0);
  EXPECT_EQ(+Read(1).deviceId, ArrayNamed("Data2"));
  const TaskRecord orphan = Read(0);  // in the slot the deleted task left
  EXPECT_STREQ(orphan.name, "orphan");
  // "Data2" still exists, so a comparison of only the first four letters would return its id here
  // instead of 0.
  EXPECT_EQ(+orphan.deviceId, 0u);
}

TEST_F(TaskStoreTest, DeleteModifyAndSlotReuse) {
  LoadMachine();
  ASSERT_EQ(Add("a", TaskFlags::SurfaceCheck | TaskFlags::Daily, 0), 0);
  // A second surface check of all disks is accepted, unlike a second one of the same kind on a
  // single disk.
  ASSERT_EQ(Add("b", TaskFlags::SurfaceCheck | TaskFlags::Daily, 0), 0);
  TaskRecord a = Read(0);
  EXPECT_EQ(+a.deviceId, 0u) << "all disks read back as device 0";
  TaskRecord changed = a;
  // The seconds take the low six bits, so one minute is 64 and 30 << 6 is 1920. The time goes from
  // 10:00:01 to 10:30:01 without a carry into the hour.
  changed.created += 30 << 6;  // half an hour later: no task was created then
  EXPECT_EQ(UpdateTask(0, &changed, kTaskDelete), -1) << "another created time names no task";
  EXPECT_EQ(UpdateTask(0, &changed, kTaskModify), -1);
  // Without this step the modified time could equal the time of the last add, and the checks below
  // would prove less.
  Tick();
  a.interval = 9;
  ASSERT_EQ(UpdateTask(0, &a, kTaskModify), 0);
  EXPECT_EQ(+Read(0).interval, 9u);
  // Tick increments after use, so second_ - 1 is the current second. Here the task was created at
  // 10:00:01, "b" at :02, and the change is stamped :03.
  EXPECT_EQ(+Read(0).modified, MakePackedTime({27, 3, 1, 10, 0, second_ - 1}));
  EXPECT_NE(+Read(0).created, +Read(0).modified);
  ASSERT_EQ(UpdateTask(0, &a, kTaskDelete), 0);
  std::string bytes = TaskFileBytes();
  ASSERT_EQ(bytes.size(), 2 * kTaskSlotSize);
  EXPECT_EQ(bytes.substr(0, kTaskSlotSize), std::string(kTaskSlotSize, '\0'));
  ASSERT_EQ(Add("c", TaskFlags::SurfaceCheck | TaskFlags::Daily, 0), 0);
  bytes = TaskFileBytes();
  EXPECT_EQ(bytes.size(), 2 * kTaskSlotSize) << "the free slot was reused";
  // The new task took the first slot, so it reads before "b" although it was added later.
  // Positions follow the file and not the created times.
  EXPECT_STREQ(Read(0).name, "c");
  EXPECT_STREQ(Read(1).name, "b");
}

TEST_F(TaskStoreTest, OnceTaskDisappearsAfterItsStart) {
  LoadMachine();
  Tick();
  // Starts at 10:05:00, well after the adds, so the task is still pending when it is first
  // counted.
  TaskRecord once = MakeTask("once", TaskFlags::SurfaceCheck | TaskFlags::Once, 0, MakePackedTime({27, 3, 1, 10, 5, 0}));
  ASSERT_EQ(UpdateTask(0, &once, kTaskAdd), 0);
  ASSERT_EQ(Add("daily", TaskFlags::SurfaceCheck | TaskFlags::Daily, 0), 0);
  EXPECT_EQ(Count(), 2);
  // Within the firing window after its start the scheduler's tick may still be due: a read then
  // (a task page, a command) keeps the task.
  for (int second : {0, 1, kTaskFireWindowSeconds - 1}) {
    SetTestClock(MakePackedTime({27, 3, 1, 10, 5, second}));
    EXPECT_EQ(Count(), 2) << "read " << second << " s after its start";
  }
  // The adds raised this flag too; clearing it ties the check below to the expiry alone.
  ServerFlags::Clear(ServerFlags::TasksChanged);
  SetTestClock(MakePackedTime({27, 3, 1, 10, 5, kTaskFireWindowSeconds}));
  // This read is what removes the expired task: it frees the slot and already returns the next
  // task as number 0.
  EXPECT_STREQ(Read(0).name, "daily");
  EXPECT_EQ(Count(), 1);
  EXPECT_TRUE(ServerFlags::Test(ServerFlags::TasksChanged));
  EXPECT_EQ(TaskFileBytes().substr(0, kTaskSlotSize), std::string(kTaskSlotSize, '\0'));
}

// A script that adds tasks back to back within one second gets every one of them, each with a
// created time of its own, and each can be deleted alone.
TEST_F(TaskStoreTest, TasksAddedWithinOneSecond) {
  LoadMachine();
  Tick();
  const uint32_t data = ArrayNamed("Data");
  // Calls UpdateTask without the Add helper, which would move the clock. All three tasks share
  // flags, target and clock reading, so the store has to make the created times differ by itself.
  for (const char* name : {"verify a", "verify b", "verify c"}) {
    TaskRecord t = MakeTask(name, TaskFlags::Verify | TaskFlags::Daily, data, MakePackedTime({27, 3, 2, 1, 0, 0}));
    ASSERT_EQ(UpdateTask(0, &t, kTaskAdd), 0) << name;
  }
  // A task of another kind on another device also needs a created time of its own, not just tasks
  // for the same array.
  TaskRecord other = MakeTask("check", TaskFlags::SurfaceCheck | TaskFlags::Daily, Disk(11), 0);
  ASSERT_EQ(UpdateTask(0, &other, kTaskAdd), 0);
  ASSERT_EQ(Count(), 4);
  EXPECT_NE(+Read(0).created, +Read(1).created);
  EXPECT_NE(+Read(1).created, +Read(2).created);
  EXPECT_NE(+Read(0).created, +Read(2).created);
  EXPECT_NE(+Read(2).created, +Read(3).created);
  TaskRecord second = Read(1);
  ASSERT_EQ(UpdateTask(0, &second, kTaskDelete), 0);
  ASSERT_EQ(Count(), 3);
  EXPECT_STREQ(Read(0).name, "verify a");
  // The freed slot is skipped in numbering, so the later tasks move down by one position.
  EXPECT_STREQ(Read(1).name, "verify c");
  EXPECT_STREQ(Read(2).name, "check");
}

// Renaming an array carries its tasks along (the device-library wrapper re-adds them).
TEST_F(TaskStoreTest, RenameCarriesTasks) {
  LoadMachine();
  ASSERT_EQ(Add("v", TaskFlags::Verify | TaskFlags::Daily, ArrayNamed("Data")), 0);
  ASSERT_EQ(Root().RenameArray(ArrayNamed("Data"), "Archive"), 0);
  const TaskRecord back = Read(0);
  EXPECT_STREQ(reinterpret_cast<const char*>(back.key), "Archive");
  // The id is looked up again under the new name, so the test does not assume that a rename keeps
  // the old one.
  EXPECT_EQ(+back.deviceId, ArrayNamed("Archive"));
}

}  // namespace

namespace {

// The storage model's forwarders reach the store once it registered them, with their failure texts.
TEST_F(TaskStoreTest, ModelForwarders) {
  LoadMachine();
  // Empty hooks give the starting point: without a registered store the forwarder fails with -1.
  SetTaskForwarderHooks(TaskForwarderHooks{});
  TaskRecord t = MakeTask("v", TaskFlags::Verify | TaskFlags::Daily, ArrayNamed("Data"), 0);
  EXPECT_EQ(Root().GetTask(&t, 0), -1);
  RegisterTaskForwarders();
  // A marker text. A successful change must leave it as it is, so callers see a new text only
  // after a failure.
  Root().SetResultText("%s", "before");
  Tick();
  ASSERT_EQ(Root().ChangeTask(&t, 1), 0);
  EXPECT_EQ(Root().GetResultText(), "before");
  TaskRecord back;
  ASSERT_EQ(Root().GetTask(&back, 0), 0);
  EXPECT_EQ(+back.deviceId, ArrayNamed("Data"));
  // Operations 1 to 3 each set their own text on failure. The unknown operation 4 fails too but
  // leaves the marker in place.
  const struct {
    int op;
    const char* text;
  } failures[] = {{1, "Failed to new a task schedule."},
                  {2, "Failed to delete the task schedule."},
                  {3, "Failed to modify the task schedule."},
                  {4, "before"}};
  // Gives the add in the loop something to collide with.
  TaskRecord health = MakeTask("health", TaskFlags::HealthCheck | TaskFlags::Daily, 0, 0);
  ASSERT_EQ(UpdateTask(0, &health, kTaskAdd), 0);
  for (const auto& f : failures) {
    Root().SetResultText("%s", "before");
    TaskRecord bad = back;
    // No task has this created time, so delete and modify fail to find one while the rest of the
    // record is real.
    bad.created += 30 << 6;
    // A second health check of all disks: a duplicate.
    if (f.op == 1) bad = MakeTask("health", TaskFlags::HealthCheck | TaskFlags::Weekly, 0, 0);
    EXPECT_EQ(Root().ChangeTask(&bad, f.op), -1) << f.op;
    EXPECT_EQ(Root().GetResultText(), f.text);
  }
  // The hooks are process-wide, so they are emptied again for the tests that follow.
  SetTaskForwarderHooks(TaskForwarderHooks{});
}

}  // namespace

}  // namespace zb
