// The task file on disk: the 253-byte slot layout, cut and corrupt slots, free slots, and writes that
// a kill -9 cannot leave half done.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "server/core/runtime/data_paths.h"
#include "server/core/runtime/result_code.h"
#include "server/core/runtime/server_state.h"
#include "server/events/tasks/task_file.h"
#include "server/events/tasks/task_store.h"
#include "server/events/tasks/tests/task_test_support.h"
#include "server/model/tests/model_test_env.h"

namespace zb {

namespace {

using namespace tasks_test;

// A namespace-scope initialiser, so the folder environment is registered before the tests run; the
// bool exists only to give the call a place to run.
const bool kEnvironment = model_test::RegisterFolderEnvironment();

class TaskFileTest : public ::testing::Test {
 protected:
  // Each test starts without a task file and with the clock standing at 1 March, 10:00:00. The
  // data paths are built before TaskFilePath() is used, and the result of unlink is ignored
  // because the file may not exist yet.
  void SetUp() override {
    SetDriverName("nvliop");
    BuildDataPaths();
    ::unlink(TaskFilePath().c_str());
    SetTestClock(MakePackedTime({27, 3, 1, 10, 0, 0}));
  }
  void TearDown() override { ClearTestClock(); }

  // Adds a health-check task (its key is its name, so no device is read).
  static int AddHealth(const char* name, PackedTime start) {
    // Device 0 goes with the health-check flag. The record is a local copy, so a test that needs
    // the stored created time has to read the task back.
    TaskRecord t = MakeTask(name, TaskFlags::HealthCheck | TaskFlags::Daily, 0, start);
    return UpdateTask(0, &t, kTaskAdd);
  }
  // Slot n counts from 0, so slot 1 covers bytes 253 to 505. A slot cut short comes back as a
  // shorter string, and an n past the end of the file makes substr throw.
  static std::string Slot(const std::string& bytes, int n) { return bytes.substr(n * kTaskSlotSize, kTaskSlotSize); }
};

TEST_F(TaskFileTest, SlotLayoutAsStored) {
  const PackedTime start = MakePackedTime({27, 3, 2, 4, 30, 0});
  // The device id 0x1234 and the status 0x5 set below are deliberately not zero: the zeros
  // expected in the file then prove that the store cleared them.
  TaskRecord t = MakeTask("nightly", TaskFlags::HealthCheck | TaskFlags::Weekly, 0x1234, start, 3, 2);
  std::memset(t.creatorData, 0xAB, sizeof t.creatorData);
  t.status = 0x5;
  ASSERT_EQ(UpdateTask(0, &t, kTaskAdd), 0);
  // Adding a task raises TasksChanged; the test also clears it here, so it does not stay set for
  // later tests in the process.
  EXPECT_TRUE(ServerFlags::TestAndClear(ServerFlags::TasksChanged));
  const std::string bytes = TaskFileBytes();
  ASSERT_EQ(bytes.size(), kTaskSlotSize);
  // The fields from offset 229 on are not aligned to four bytes, so the value is copied out
  // instead of being read through a cast pointer. It is read in the byte order of the host.
  auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  EXPECT_EQ(u32(0), 0u) << "device ids are never stored";
  EXPECT_EQ(std::string(bytes.data() + 4), "nightly");
  EXPECT_EQ(std::string(bytes.data() + 68), "nightly") << "a health-check task's key is its name";
  EXPECT_EQ(u32(128), TaskFlags::HealthCheck | TaskFlags::Weekly | TaskFlags::Enabled);
  EXPECT_EQ(static_cast<uint8_t>(bytes[132]), 0) << "the status stays in the scheduler's copies";
  // The first and the last byte of the 64-byte creator data, 133 and 196, pin down both ends of
  // that field.
  EXPECT_EQ(static_cast<uint8_t>(bytes[133]), 0xAB);
  EXPECT_EQ(static_cast<uint8_t>(bytes[196]), 0xAB);
  // On an add the created time comes from the test clock, and the modified time at 233 starts out
  // equal to it.
  EXPECT_EQ(u32(229), MakePackedTime({27, 3, 1, 10, 0, 0}));
  EXPECT_EQ(u32(233), u32(229));
  EXPECT_EQ(u32(237), start);
  EXPECT_EQ(u32(241), kNoEndDate);
  EXPECT_EQ(u32(245), 3u);
  EXPECT_EQ(u32(249), 2u);
}

TEST_F(TaskFileTest, MissingFileAndPositions) {
  TaskRecord out;
  // ReadTaskSlot tells a missing file from a position past the last task, while ReadTask reports a
  // missing file as plain -1.
  EXPECT_EQ(ReadTaskSlot(&out, 0), AsResult(ResultCode::NoFile));
  EXPECT_EQ(ReadTask(0, &out, 0), -1);
  ASSERT_EQ(AddHealth("a", MakePackedTime({27, 3, 2, 1, 0, 0})), 0);
  ASSERT_EQ(ReadTaskSlot(&out, 0), 0);
  EXPECT_STREQ(out.name, "a");
  EXPECT_EQ(ReadTaskSlot(&out, 1), AsResult(ResultCode::NoSuchRecord));
}

// A file cut anywhere inside its last slot keeps every whole slot readable, and the next write
// leaves whole slots only.
TEST_F(TaskFileTest, FileCutAtEveryByteOfItsLastSlot) {
  ASSERT_EQ(AddHealth("first", MakePackedTime({27, 3, 2, 1, 0, 0})), 0);
  // One second later, so the two tasks have distinct created times.
  SetTestClock(MakePackedTime({27, 3, 1, 10, 0, 1}));
  ASSERT_EQ(AddHealth("second", MakePackedTime({27, 3, 2, 2, 0, 0})), 0);
  const std::string whole = TaskFileBytes();
  ASSERT_EQ(whole.size(), 2 * kTaskSlotSize);
  // The cut runs from 253, which is exactly one whole slot, to 505, one byte short of two. Each
  // round starts again from the whole file, so nothing written in an earlier round remains.
  for (size_t cut = kTaskSlotSize; cut < whole.size(); ++cut) {
    SCOPED_TRACE("file of " + std::to_string(cut) + " bytes");
    WriteTaskFileBytes(whole.substr(0, cut));
    TaskRecord out;
    ASSERT_EQ(ReadTaskSlot(&out, 0), 0);
    EXPECT_STREQ(out.name, "first");
    EXPECT_EQ(ReadTaskSlot(&out, 1), AsResult(ResultCode::NoSuchRecord));
    // The remainder keeps the seconds within 0 to 59; a cut of 253 gives 11:00:13.
    SetTestClock(MakePackedTime({27, 3, 1, 11, 0, static_cast<int>(cut % 60)}));
    ASSERT_EQ(AddHealth("third", MakePackedTime({27, 3, 2, 3, 0, 0})), 0);
    const std::string after = TaskFileBytes();
    // The new slot takes the place of the partial one. Appending behind a cut at 300 bytes would
    // give 553 bytes instead of 506.
    ASSERT_EQ(after.size(), 2 * kTaskSlotSize);
    EXPECT_EQ(Slot(after, 0), Slot(whole, 0));
    ASSERT_EQ(ReadTaskSlot(&out, 1), 0);
    EXPECT_STREQ(out.name, "third");
  }
}

// A slot whose name has no terminator is skipped by every reader but kept on write-back.
TEST_F(TaskFileTest, UnterminatedNameIsSkippedAndKept) {
  ASSERT_EQ(AddHealth("good", MakePackedTime({27, 3, 2, 1, 0, 0})), 0);
  std::string bytes = TaskFileBytes();
  std::string bad = Slot(bytes, 0);
  // Fills the name field from offset 4 to its last byte, leaving no room for a terminator.
  std::memset(&bad[4], 'x', kTaskNameSize);
  // The copied key "good" becomes "kood", so the bad slot differs from the good one in its key as
  // well.
  bad[68] = 'k';
  WriteTaskFileBytes(bad + bytes);
  TaskRecord out;
  // Positions count readable tasks and not slots: task 0 is found in the second slot of the file.
  ASSERT_EQ(ReadTaskSlot(&out, 0), 0);
  EXPECT_STREQ(out.name, "good");
  EXPECT_EQ(ReadTaskSlot(&out, 1), AsResult(ResultCode::NoSuchRecord));
  ASSERT_EQ(UpdateTask(0, &out, kTaskDelete), 0);
  const std::string after = TaskFileBytes();
  ASSERT_EQ(after.size(), 2 * kTaskSlotSize);
  EXPECT_EQ(Slot(after, 0), bad) << "the unreadable slot is written back as it was";
  // A delete zeroes the slot in place, so the file keeps its length and the slots around it do not
  // move.
  EXPECT_EQ(Slot(after, 1), std::string(kTaskSlotSize, '\0'));
}

// Free slots match nothing: a zero record neither deletes nor modifies anything.
TEST_F(TaskFileTest, FreeSlotsNeverMatch) {
  ASSERT_EQ(AddHealth("a", MakePackedTime({27, 3, 2, 1, 0, 0})), 0);
  SetTestClock(MakePackedTime({27, 3, 1, 10, 0, 5}));
  ASSERT_EQ(AddHealth("b", MakePackedTime({27, 3, 2, 1, 0, 0})), 0);
  TaskRecord a;
  ASSERT_EQ(ReadTaskSlot(&a, 0), 0);
  // Leaves a zeroed first slot, which a zero record would match if free slots were compared like
  // used ones.
  ASSERT_EQ(UpdateTask(0, &a, kTaskDelete), 0);
  const std::string before = TaskFileBytes();
  TaskRecord zero;
  std::memset(&zero, 0, sizeof zero);
  EXPECT_EQ(WriteTaskSlot(&zero, kTaskDelete), AsResult(ResultCode::TaskNotFound));
  EXPECT_EQ(WriteTaskSlot(&zero, kTaskModify), AsResult(ResultCode::TaskNotFound));
  EXPECT_EQ(UpdateTask(0, &zero, kTaskDelete), -1);
  EXPECT_EQ(TaskFileBytes(), before);
  // An operation that is not add, delete or modify gives -1 and not TaskNotFound.
  EXPECT_EQ(WriteTaskSlot(&zero, 4), -1);
  EXPECT_EQ(UpdateTask(0, &zero, 4), -1);
}

// A child writes two versions of the file in turn until it is killed: the file is always one of
// them, whole.
TEST_F(TaskFileTest, KillDuringWritesLeavesOldOrNewFile) {
  // Three slots against five, so the two versions differ in length (759 and 1265 bytes) as well as
  // in content, and a mixture of them would equal neither.
  std::vector<TaskSlot> one(3), two(5);
  for (size_t i = 0; i < one.size(); ++i) one[i].record = MakeTask(("one" + std::to_string(i)).c_str(), TaskFlags::HealthCheck, 0, 1);
  for (size_t i = 0; i < two.size(); ++i) two[i].record = MakeTask(("two" + std::to_string(i)).c_str(), TaskFlags::HealthCheck, 0, 2);
  // These records go straight to SaveTaskSlots and skip UpdateTask, so their keys are filled by
  // hand. Eight bytes cover a name such as "one0" with its terminator.
  for (TaskSlot& s : one) std::memcpy(s.record.key, s.record.name, 8);
  for (TaskSlot& s : two) std::memcpy(s.record.key, s.record.name, 8);
  const std::string path = TaskFilePath();
  ASSERT_TRUE(SaveTaskSlots(path, one));
  const std::string oneBytes = TaskFileBytes();
  // Saved last, so a child killed before its first save still leaves a known whole file.
  ASSERT_TRUE(SaveTaskSlots(path, two));
  const std::string twoBytes = TaskFileBytes();
  // The delay grows from 2 ms to 18.5 ms over the rounds, so that the kill lands at different
  // points of the writing.
  for (int round = 0; round < 12; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child must not leave this loop, or it would go on running the parent's test code.
      for (;;) {
        SaveTaskSlots(path, one);
        SaveTaskSlots(path, two);
      }
    }
    ::usleep(2000 + 1500 * round);
    ::kill(child, SIGKILL);
    // Waiting reaps the child and makes sure that it has stopped writing before the file is read.
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::string now = TaskFileBytes();
    EXPECT_TRUE(now == oneBytes || now == twoBytes) << "round " << round << ": " << now.size() << " bytes";
    std::vector<TaskSlot> back;
    EXPECT_EQ(LoadTaskSlots(path, back), TaskFileRead::Ok);
  }
}

}  // namespace

}  // namespace zb
