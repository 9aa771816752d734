// The scheduler: which days a task joins the due list (calendar days across month ends and
// daylight-saving changes, with TZ set by the test), the firing windows, interval tasks, and the
// start of verifies and rebuilds on a simulated controller with an injected clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "nvlio/nvlsim.h"
#include "server/core/runtime/result_code.h"
#include "server/core/runtime/server_state.h"
#include "server/events/tasks/scheduler.h"
#include "server/events/tasks/scheduler_hooks.h"
#include "server/events/tasks/task_store.h"
#include "server/events/tasks/tests/task_test_support.h"
#include "server/model/tests/array_ops_fixture.h"

namespace zb {

namespace {

using namespace tasks_test;

const bool kEnvironment = model_test::RegisterFolderEnvironment();

constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr const char* kUtc = "UTC0";

std::vector<std::string> g_started;  // local date and time of each surface check started
int g_health = 0;
int g_smartResult = 0;
std::vector<uint32_t> g_smart;

int RecordCheck(uint32_t, int requester, int) {
  g_started.push_back(FormatPackedTimestamp(TaskClockNow()) + (requester == 1 ? "" : " ?"));
  return 0;
}
void RecordHealth() { ++g_health; }
int RecordSmart(uint32_t id) {
  g_smart.push_back(id);
  return g_smartResult;
}

class SchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDriverName("nvliop");
    BuildDataPaths();
    ::unlink(TaskFilePath().c_str());
    g_started.clear();
    g_health = 0;
    g_smart.clear();
    g_smartResult = 0;
    SchedulerHooks hooks;
    hooks.startCheckDisk = RecordCheck;
    hooks.checkDiskHealth = RecordHealth;
    hooks.checkDeviceSmart = RecordSmart;
    SetSchedulerHooks(hooks);
  }
  void TearDown() override {
    SetSchedulerHooks(SchedulerHooks{});
    ClearTestClock();
  }
  // Stores a task with the store's clock at `at`.
  static void Store(TaskRecord task, std::time_t at) {
    SetTestClock(Packed(at));
    ASSERT_EQ(UpdateTask(0, &task, kTaskAdd), 0);
  }
  // Runs the scheduler over the ticks (sorted), the store's clock following them.
  void Run(const std::vector<std::time_t>& ticks) {
    ServerFlags::Set(ServerFlags::TasksChanged);
    scheduler_.Reset(Packed(ticks.front()));
    for (std::time_t t : ticks) {
      SetTestClock(Packed(t));
      scheduler_.Tick(Packed(t));
    }
  }
  Scheduler scheduler_;
};

// Ticks every 2 seconds from `from` to `to` (inclusive).
std::vector<std::time_t> Every2s(std::time_t from, std::time_t to) {
  std::vector<std::time_t> out;
  for (std::time_t t = from; t <= to; t += 2) out.push_back(t);
  return out;
}

// A tick one second after each local midnight and ticks every 2 seconds around hh:mm:00 of each
// day from the first date to the last (both included).
std::vector<std::time_t> DailyTicks(int y, int m, int d, int days, int hour, int minute) {
  std::vector<std::time_t> out;
  for (int i = 0; i < days; ++i) {
    out.push_back(LocalInstant(y, m, d + i, 0, 0, 1));
    const std::time_t fire = LocalInstant(y, m, d + i, hour, minute, 0);
    for (std::time_t t = fire - 10; t <= fire + 10; t += 2) out.push_back(t);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

struct DayCase {
  const char* what;
  const char* zone;
  uint32_t flags;
  int start[5];  // year, month, day, hour, minute
  uint32_t day;
  uint32_t interval;
  int end[3];    // year, month, day; 0: none
  int from[3];   // first day of ticks
  int days;
  std::vector<std::string> fired;  // dates "YYYY-MM-DD"
};

TEST_F(SchedulerTest, DaysOnWhichTasksRun) {
  const uint32_t daily = TaskFlags::SurfaceCheck | TaskFlags::Daily;
  const uint32_t weekly = TaskFlags::SurfaceCheck | TaskFlags::Weekly;
  const uint32_t monthly = TaskFlags::SurfaceCheck | TaskFlags::Monthly;
  const DayCase cases[] = {
      {"every 2 days from midnight on the 1st", kUtc, daily, {2027, 1, 1, 0, 0}, 2, 0, {0}, {2027, 1, 1}, 8,
       {"2027-01-01", "2027-01-03", "2027-01-05", "2027-01-07"}},
      {"every 2 days across a month end", kUtc, daily, {2027, 1, 30, 10, 0}, 2, 0, {0}, {2027, 1, 29}, 7,
       {"2027-01-30", "2027-02-01", "2027-02-03"}},
      {"every 2 days across the spring change", kBerlin, daily, {2027, 3, 27, 10, 0}, 2, 0, {0}, {2027, 3, 26}, 8,
       {"2027-03-27", "2027-03-29", "2027-03-31", "2027-04-02"}},
      {"every 3 days across the autumn change", kBerlin, daily, {2027, 10, 30, 2, 30}, 3, 0, {0}, {2027, 10, 29}, 8,
       {"2027-10-30", "2027-11-02", "2027-11-05"}},
      {"every 2 weeks on Sunday across the spring change", kBerlin, weekly, {2027, 3, 21, 23, 59}, 0, 2, {0},
       {2027, 3, 20}, 37, {"2027-03-21", "2027-04-04", "2027-04-18"}},
      {"monthly on the 31st", kBerlin, monthly, {2027, 1, 31, 9, 0}, 31, 1, {0}, {2027, 1, 30}, 61,
       {"2027-01-31", "2027-03-31"}},
      {"every 2 months on the 1st", kUtc, monthly, {2027, 1, 1, 9, 0}, 1, 2, {0}, {2027, 1, 1}, 120,
       {"2027-01-01", "2027-03-01"}},
      {"monthly with interval 0", kUtc, monthly, {2027, 1, 1, 9, 0}, 1, 0, {0}, {2027, 1, 1}, 40, {}},
      {"daily until an end date", kUtc, daily, {2027, 1, 1, 12, 0}, 1, 0, {2027, 1, 3}, {2027, 1, 1}, 5,
       {"2027-01-01", "2027-01-02", "2027-01-03"}},
      {"start in the future", kUtc, daily, {2027, 1, 5, 12, 0}, 1, 0, {0}, {2027, 1, 1}, 6, {"2027-01-05", "2027-01-06"}},
      {"disabled", kUtc, daily & ~0u, {2027, 1, 1, 12, 0}, 1, 0, {0}, {2027, 1, 1}, 3, {}},
  };
  for (const DayCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedZone zone(c.zone);
    ::unlink(TaskFilePath().c_str());
    g_started.clear();
    const PackedTime start = Packed(LocalInstant(c.start[0], c.start[1], c.start[2], c.start[3], c.start[4], 0));
    const PackedTime end = c.end[0] ? Packed(LocalInstant(c.end[0], c.end[1], c.end[2], 0, 0, 0)) : kNoEndDate;
    TaskRecord task = MakeTask("t", c.flags, 0, start, c.day, c.interval, end);
    if (std::string(c.what) == "disabled") task.flags &= ~TaskFlags::Enabled;
    Store(task, LocalInstant(c.from[0], c.from[1], c.from[2], 0, 0, 0) - 3600);
    Run(DailyTicks(c.from[0], c.from[1], c.from[2], c.days, c.start[3], c.start[4]));
    std::vector<std::string> expected;
    for (const std::string& date : c.fired)
      expected.push_back(date + " " + (c.start[3] < 10 ? "0" : "") + std::to_string(c.start[3]) + ":" +
                         (c.start[4] < 10 ? "0" : "") + std::to_string(c.start[4]) + ":00");
    EXPECT_EQ(g_started, expected);
  }
}

// A once task added at 10:00 for 10:05 fires once in 10:05:00-04; one added at 10:06 never does.
TEST_F(SchedulerTest, OnceTaskWindow) {
  ScopedZone zone(kUtc);
  const PackedTime at1005 = Packed(LocalInstant(2027, 5, 3, 10, 5, 0));
  Store(MakeTask("once", TaskFlags::SurfaceCheck | TaskFlags::Once, 0, at1005), LocalInstant(2027, 5, 3, 10, 0, 0));
  Run(Every2s(LocalInstant(2027, 5, 3, 10, 0, 0), LocalInstant(2027, 5, 3, 10, 7, 0)));
  EXPECT_EQ(g_started, std::vector<std::string>{"2027-05-03 10:05:00"});

  ::unlink(TaskFilePath().c_str());
  g_started.clear();
  TaskRecord late = MakeTask("late", TaskFlags::SurfaceCheck | TaskFlags::Once, 0, at1005);
  Store(late, LocalInstant(2027, 5, 3, 10, 6, 0));
  Run(Every2s(LocalInstant(2027, 5, 3, 10, 6, 1), LocalInstant(2027, 5, 3, 10, 8, 0)));
  EXPECT_TRUE(g_started.empty());
  TaskRecord out;
  EXPECT_EQ(ReadTask(0, &out, 0), -1) << "the expired once task left the file";
}

// A once task read (task page, command) in the second after its start, before the tick, still
// runs at that tick, and a change of the task list within its window does not run it again.
TEST_F(SchedulerTest, OnceTaskReadJustAfterItsStartStillRunsOnce) {
  ScopedZone zone(kUtc);
  const std::time_t start = LocalInstant(2027, 5, 3, 10, 5, 0);
  Store(MakeTask("once", TaskFlags::SurfaceCheck | TaskFlags::Once, 0, Packed(start)), start - 300);
  Run({start - 301, start - 3, start - 1});
  EXPECT_TRUE(g_started.empty());
  SetTestClock(Packed(start + 1));
  TaskRecord read;
  ASSERT_EQ(ReadTask(0, &read, 0), 0) << "the page still lists the task";
  SetTestClock(Packed(start + 2));
  scheduler_.Tick(Packed(start + 2));
  EXPECT_EQ(g_started, std::vector<std::string>{"2027-05-03 10:05:02"});
  // Another task added within the window rebuilds the due list: the once task keeps its status.
  Store(MakeTask("later", TaskFlags::SurfaceCheck | TaskFlags::Daily, 0, Packed(start + 3600)), start + 3);
  SetTestClock(Packed(start + 4));
  scheduler_.Tick(Packed(start + 4));
  EXPECT_EQ(g_started.size(), 1u) << "a once task runs once";
  SetTestClock(Packed(start + 8));
  ASSERT_EQ(ReadTask(0, &read, 0), 0);
  EXPECT_STREQ(read.name, "later") << "after its window the once task leaves the file";
  EXPECT_EQ(ReadTask(0, &read, 1), -1);
}

// A gap of more than 5 seconds across hh:mm:00 misses an ordinary task; a health check tolerates a
// minute either way and runs once.
TEST_F(SchedulerTest, GapsAndHealthChecks) {
  ScopedZone zone(kUtc);
  const std::time_t day = LocalInstant(2027, 6, 1, 0, 0, 0);
  const PackedTime start = Packed(LocalInstant(2027, 6, 1, 10, 5, 0));
  Store(MakeTask("check", TaskFlags::SurfaceCheck | TaskFlags::Daily, 0, start, 1), day - 60);
  Store(MakeTask("health", TaskFlags::HealthCheck | TaskFlags::Daily, 0, start), day - 50);
  Run({day + 1, LocalInstant(2027, 6, 1, 10, 4, 0), LocalInstant(2027, 6, 1, 10, 4, 58),
       LocalInstant(2027, 6, 1, 10, 5, 6), LocalInstant(2027, 6, 1, 10, 6, 0)});
  EXPECT_TRUE(g_started.empty());
  EXPECT_EQ(g_health, 1);
}

// A change of the task list rebuilds the due list on the next tick; a task that ran today keeps
// its status and does not run again.
TEST_F(SchedulerTest, TasksChangedKeepsTodaysRuns) {
  ScopedZone zone(kUtc);
  const std::time_t fire = LocalInstant(2027, 6, 1, 10, 5, 0);
  Store(MakeTask("check", TaskFlags::SurfaceCheck | TaskFlags::Daily, 0, Packed(fire), 1), fire - 3600);
  Run({fire - 3000, fire, fire + 2});
  ASSERT_EQ(g_started.size(), 1u);
  ASSERT_EQ(scheduler_.DueList().size(), 1u);
  EXPECT_EQ(scheduler_.DueList()[0].status, TaskStatus::Started);
  ServerFlags::Set(ServerFlags::TasksChanged);
  SetTestClock(Packed(fire + 4));
  scheduler_.Tick(Packed(fire + 4));
  EXPECT_EQ(g_started.size(), 1u);
  ASSERT_EQ(scheduler_.DueList().size(), 1u);
  EXPECT_EQ(scheduler_.DueList()[0].status, TaskStatus::Started);
}

// A daily, weekly or monthly task runs at most once in its calendar day, week or month, whatever
// changes of the task list and steps of the clock happen around its time.
TEST_F(SchedulerTest, AtMostOneRunPerPeriodAcrossListChangesAndClockSteps) {
  enum What { kTick, kAddTask, kListChanged };
  struct Step {
    int day, hour, minute, second;  // of June 2027 (the 1st is a Tuesday)
    What what;
  };
  struct Case {
    const char* what;
    uint32_t flags;
    int start[3];  // day of June 2027, hour, minute; second 4
    uint32_t day, interval;
    std::vector<Step> steps;
    int runs;
  };
  const uint32_t scan = TaskFlags::SurfaceCheck;
  // Ticks around 00:00:04 on the 1st, the clock stepped back across midnight to the 31st of May
  // (day 0), and ticks again through the task's time.
  const std::vector<Step> backAcrossMidnight = {{1, 0, 0, 0, kTick},   {1, 0, 0, 2, kTick},   {1, 0, 0, 6, kTick},
                                                {0, 23, 59, 58, kTick}, {1, 0, 0, 0, kTick},   {1, 0, 0, 2, kTick},
                                                {1, 0, 0, 4, kTick},   {1, 0, 0, 6, kTick},   {1, 0, 0, 8, kTick}};
  const Case cases[] = {
      {"a second task added one second before the time", scan | TaskFlags::Daily, {1, 17, 36}, 1, 0,
       {{1, 17, 35, 58, kTick}, {1, 17, 36, 0, kTick}, {1, 17, 36, 3, kAddTask}, {1, 17, 36, 4, kTick},
        {1, 17, 36, 6, kTick}, {1, 17, 36, 8, kTick}},
       1},
      {"the list changed twice in the window", scan | TaskFlags::Daily, {1, 17, 36}, 1, 0,
       {{1, 17, 36, 0, kTick}, {1, 17, 36, 1, kListChanged}, {1, 17, 36, 2, kTick}, {1, 17, 36, 3, kListChanged},
        {1, 17, 36, 4, kTick}, {1, 17, 36, 6, kTick}},
       1},
      {"a daily task, the clock stepped back across midnight", scan | TaskFlags::Daily, {1, 0, 0}, 1, 0,
       backAcrossMidnight, 1},
      {"a weekly task, the clock stepped back across midnight", scan | TaskFlags::Weekly, {1, 0, 0}, 2, 1,
       backAcrossMidnight, 1},
      {"a monthly task, the clock stepped back across midnight", scan | TaskFlags::Monthly, {1, 0, 0}, 1, 1,
       backAcrossMidnight, 1},
      {"a weekly task, the clock stepped back two days within its week", scan | TaskFlags::Weekly, {1, 0, 0}, 2, 1,
       {{1, 0, 0, 2, kTick}, {1, 0, 0, 6, kTick}, {-1, 23, 59, 58, kTick}, {0, 0, 0, 1, kTick},
        {1, 0, 0, 0, kTick}, {1, 0, 0, 2, kTick}, {1, 0, 0, 4, kTick}},
       1},
      {"a health check, a task added in its minute", TaskFlags::HealthCheck | TaskFlags::Daily, {1, 10, 5}, 0, 0,
       {{1, 10, 4, 30, kTick}, {1, 10, 5, 0, kTick}, {1, 10, 5, 10, kAddTask}, {1, 10, 5, 12, kTick},
        {1, 10, 5, 50, kTick}},
       1},
      {"the next day it runs again", scan | TaskFlags::Daily, {1, 0, 0}, 1, 0,
       {{1, 0, 0, 2, kTick}, {1, 0, 0, 3, kAddTask}, {2, 0, 0, 0, kTick}, {2, 0, 0, 1, kListChanged},
        {2, 0, 0, 2, kTick}, {2, 0, 0, 6, kTick}},
       2},
  };
  ScopedZone zone(kUtc);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(TaskFilePath().c_str());
    g_started.clear();
    g_health = 0;
    const auto at = [](int day, int hour, int minute, int second) {
      return LocalInstant(2027, 6, day, hour, minute, second);
    };
    const std::time_t start = at(c.start[0], c.start[1], c.start[2], 4);
    Store(MakeTask("t", c.flags, 0, Packed(start), c.day, c.interval), at(c.start[0], 0, 0, 0) - 86400 * 3);
    ServerFlags::Set(ServerFlags::TasksChanged);
    scheduler_.Reset(Packed(at(c.steps[0].day, c.steps[0].hour, c.steps[0].minute, c.steps[0].second)));
    int added = 0;
    for (const Step& s : c.steps) {
      const std::time_t now = at(s.day, s.hour, s.minute, s.second);
      SetTestClock(Packed(now));
      if (s.what == kTick) scheduler_.Tick(Packed(now));
      if (s.what == kListChanged) ServerFlags::Set(ServerFlags::TasksChanged);
      if (s.what == kAddTask) {
        const std::string name = "other " + std::to_string(++added);
        Store(MakeTask(name.c_str(), scan | TaskFlags::Daily, 0, Packed(now + 3600), 1), now);
      }
    }
    EXPECT_EQ(static_cast<int>(g_started.size()) + g_health, c.runs);
  }
}

// A surface check that cannot start is logged as such and marked failed.
TEST_F(SchedulerTest, SurfaceCheckThatFailsToStart) {
  ScopedZone zone(kUtc);
  SetSchedulerHooks(SchedulerHooks{});
  DeleteEventLog(0);
  TaskRecord t = MakeTask("scan", TaskFlags::SurfaceCheck | TaskFlags::Daily, 5, 0);
  std::strcpy(t.targetName, "Disk 5");
  RunTask(&t);
  EXPECT_EQ(t.status, TaskStatus::StartFailed);
  EventRecord e;
  ASSERT_EQ(ReadEvent(0, &e, 0), 0);
  EXPECT_EQ(e.type, 'W');
  EXPECT_STREQ(e.text, "Failed to start scheduled task \" Disk 5 \" of the(scan) .");
}

// Interval tasks run when their hours or minutes have passed since the last run; a S.M.A.R.T. task
// whose disk is gone is deleted.
TEST_F(SchedulerTest, IntervalTasks) {
  ScopedZone zone(kUtc);
  const std::time_t t0 = LocalInstant(2027, 6, 1, 8, 0, 0);
  TaskRecord smart = MakeTask("smart", TaskFlags::Smart | TaskFlags::EveryHours, 0, Packed(t0), 0, 2);
  std::memset(smart.key, 'S', 60);
  SetTestClock(Packed(t0));
  ASSERT_EQ(WriteTaskSlot(&smart, kTaskAdd), 0);
  Store(MakeTask("scan", TaskFlags::SurfaceCheck | TaskFlags::EveryMinutes, 0, Packed(t0), 0, 30), t0 + 1);
  Run({t0 + 10, t0 + 1800, t0 + 1811, t0 + 3600, t0 + 7200, t0 + 7212});
  EXPECT_EQ(g_started, (std::vector<std::string>{"2027-06-01 08:30:11", "2027-06-01 10:00:00"}));
  EXPECT_EQ(g_smart, std::vector<uint32_t>{0u}) << "one S.M.A.R.T. check after two hours";
  TaskRecord out;
  ASSERT_EQ(ReadTask(0, &out, 0), 0);
  EXPECT_STREQ(out.name, "smart");
  g_smartResult = -1;
  SetTestClock(Packed(t0 + 14500));
  scheduler_.Tick(Packed(t0 + 14500));
  ASSERT_EQ(ReadTask(0, &out, 0), 0);
  EXPECT_STREQ(out.name, "scan") << "the S.M.A.R.T. task of a vanished disk was deleted";
}

class SchedulerSimTest : public ops_test::OpsTest {
 protected:
  void TearDown() override {
    ClearTestClock();
    OpsTest::TearDown();
  }
};

// Verify and rebuild tasks start only on arrays that can take them.
TEST_F(SchedulerSimTest, ArrayTasksStartOnlyWhenTheArrayCanTakeThem) {
  Load(ops_test::WithoutRecoveryArea(ops_test::ScenarioFile("array-states.json")));
  struct Case {
    const char* array;
    uint32_t flags;
    uint8_t status;
    const char* event;  // "" none
  };
  const Case cases[] = {
      {"Verify_R5", TaskFlags::Verify, 0, ""},
      {"Rebuild_R1", TaskFlags::Verify, 0, ""},
      {"Critical_R5", TaskFlags::Verify, 0, ""},
      {"Normal_R1", TaskFlags::Rebuild, 0, ""},
      {"Normal_R1", TaskFlags::Verify, TaskStatus::Started, "Scheduled task (job) started."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.array) + (c.flags == TaskFlags::Verify ? " verify" : " rebuild"));
    DeleteEventLog(0);
    TaskRecord t = MakeTask("job", c.flags | TaskFlags::Daily, ArrayNamed(c.array), 0);
    RunTask(&t);
    EXPECT_EQ(t.status, c.status);
    EventRecord e;
    if (c.event[0] == 0) {
      EXPECT_NE(ReadEvent(0, &e, 0), 0) << "nothing logged";
    } else {
      ASSERT_EQ(ReadEvent(0, &e, 0), 0);
      EXPECT_EQ(e.type, 'I');
      EXPECT_EQ(e.controller, 1);
      EXPECT_STREQ(e.text, c.event);
    }
  }
  TaskRecord gone = MakeTask("gone", TaskFlags::Verify | TaskFlags::Daily, 0x7777, 0);
  RunTask(&gone);
  EXPECT_EQ(gone.status, TaskStatus::TargetMissing);
}

// A rebuild task starts on a critical array that can rebuild (a RAID 6 that lost one member and has
// a member to rebuild onto); a verify task on it still waits.
TEST_F(SchedulerSimTest, RebuildTaskStartsOnACriticalArray) {
  Load(model_test::ScenarioText(
      6, {model_test::ArraySpec{"RAID 6", "Double", "[0,1,2,3,4]", 0, "\"stale_members\": [1]"}}, "",
      "\"parameters\": {\"Auto Rebuild\": 0}"));
  ASSERT_EQ(nvlsim_fail_disk(Disk(4)), 0);
  const uint32_t id = ArrayNamed("Double");
  NvlDeviceInfoV4 info;
  std::memset(&info, 0, sizeof info);
  info.size = sizeof info;
  ASSERT_EQ(nvl_get_device_info_v4(id, &info), 0);
  ASSERT_EQ(info.array.state & (NVL_ARRAY_CRITICAL | NVL_ARRAY_NEED_REBUILD | NVL_ARRAY_TASK_RUNNING),
            NVL_ARRAY_CRITICAL | NVL_ARRAY_NEED_REBUILD);
  DeleteEventLog(0);
  TaskRecord verify = MakeTask("check it", TaskFlags::Verify | TaskFlags::Daily, id, 0);
  RunTask(&verify);
  EXPECT_EQ(verify.status, 0);
  TaskRecord rebuild = MakeTask("mend it", TaskFlags::Rebuild | TaskFlags::Daily, id, 0);
  RunTask(&rebuild);
  EXPECT_EQ(rebuild.status, TaskStatus::Started);
  ASSERT_EQ(nvl_get_device_info_v4(id, &info), 0);
  EXPECT_NE(info.array.state & NVL_ARRAY_TASK_RUNNING, 0u);
  EventRecord e;
  ASSERT_EQ(ReadEvent(0, &e, 0), 0);
  EXPECT_STREQ(e.text, "Scheduled task (mend it) started.");
}

// A rebuild task starts on every array a manual rebuild could mend: one that needs a rebuild, or a
// critical one with a hot spare to take in (auto-rebuild off). One that cannot start logs an error
// saying why, once; one that has nothing to do stays silent.
TEST_F(SchedulerSimTest, RebuildTasksStartAsAManualRebuildOrSayWhyNot) {
  struct Case {
    const char* what;
    const char* level;
    const char* members;
    std::vector<int> failed;  // disk indexes failed before the task runs
    std::vector<int> spares;  // disk indexes made hot spares
    uint8_t status;
    char type;         // 0: nothing logged
    const char* text;  // the event's text
  };
  const Case cases[] = {
      {"RAID 6, one member failed, a hot spare", "RAID 6", "[0,1,2,3,4]", {4}, {5}, TaskStatus::Started, 'I',
       "Scheduled task (mend) started."},
      {"RAID 5, one member failed, a hot spare", "RAID 5", "[0,1,2]", {2}, {5}, TaskStatus::Started, 'I',
       "Scheduled task (mend) started."},
      {"RAID 1, one member failed, a hot spare", "RAID 1", "[0,1]", {0}, {4}, TaskStatus::Started, 'I',
       "Scheduled task (mend) started."},
      {"RAID 5, one member failed, the only spare failed too", "RAID 5", "[0,1,2]", {2, 5}, {5},
       TaskStatus::StartFailed, 'E', "Failed to start scheduled task (mend): no hot spare can replace the failed member."},
      {"RAID 5, one member failed, no spare", "RAID 5", "[0,1,2]", {2}, {}, TaskStatus::StartFailed, 'E',
       "Failed to start scheduled task (mend): no hot spare can replace the failed member."},
      {"RAID 5, two members failed", "RAID 5", "[0,1,2]", {1, 2}, {5}, TaskStatus::StartFailed, 'E',
       "Failed to start scheduled task (mend): the array is disabled."},
      {"RAID 5, healthy", "RAID 5", "[0,1,2]", {}, {5}, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Load(model_test::ScenarioText(6, {model_test::ArraySpec{c.level, "Mended", c.members, 0, ""}}, "",
                                  "\"parameters\": {\"Auto Rebuild\": 0}"));
    for (int spare : c.spares) ASSERT_EQ(nvl_add_spare_disk(Disk(spare)), 0);
    for (int failed : c.failed) ASSERT_EQ(nvlsim_fail_disk(Disk(failed)), 0);
    const uint32_t id = ArrayNamed("Mended");
    DeleteEventLog(0);
    TaskRecord task = MakeTask("mend", TaskFlags::Rebuild | TaskFlags::Once, id, 0);
    RunTask(&task);
    EXPECT_EQ(task.status, c.status);
    EventRecord e;
    if (c.type == 0) {
      EXPECT_NE(ReadEvent(0, &e, 0), 0) << "nothing logged";
      continue;
    }
    ASSERT_EQ(ReadEvent(0, &e, 0), 0);
    EXPECT_EQ(e.type, c.type);
    EXPECT_EQ(e.controller, 1);
    EXPECT_STREQ(e.text, c.text);
    EXPECT_NE(ReadEvent(0, &e, 1), 0) << "one event";
    NvlDeviceInfoV4 info;
    std::memset(&info, 0, sizeof info);
    info.size = sizeof info;
    ASSERT_EQ(nvl_get_device_info_v4(id, &info), 0);
    EXPECT_EQ((info.array.state & NVL_ARRAY_TASK_RUNNING) != 0, c.status == TaskStatus::Started);
  }
}

// On the machine of array-states.json (auto-rebuild off, one hot spare), a rebuild task for the
// critical RAID 5 starts; for arrays that rebuild already or need nothing it does nothing.
TEST_F(SchedulerSimTest, RebuildTasksOnTheArrayStatesMachine) {
  Load(ops_test::WithoutRecoveryArea(ops_test::ScenarioFile("array-states.json")));
  const struct {
    const char* array;
    uint8_t status;
  } cases[] = {{"Critical_R5", TaskStatus::Started}, {"Rebuild_R1", 0}, {"Normal_R1", 0}, {"Init_R6", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.array);
    DeleteEventLog(0);
    TaskRecord task = MakeTask("job", TaskFlags::Rebuild | TaskFlags::Once, ArrayNamed(c.array), 0);
    RunTask(&task);
    EXPECT_EQ(task.status, c.status);
    EventRecord e;
    EXPECT_EQ(ReadEvent(0, &e, 0) == 0, c.status != 0);
  }
}

// A weekly verify created for two minutes ahead starts on the simulated controller when the
// clock reaches it, not before.
TEST_F(SchedulerSimTest, WeeklyVerifyStartsWhenTheClockReachesIt) {
  ScopedZone zone(kBerlin);
  Load(model_test::ScenarioText(4, {model_test::ArraySpec{"RAID 5", "Data", "[0,1,2]", 0, ""}}));
  ::unlink(TaskFilePath().c_str());
  const uint32_t data = ArrayNamed("Data");
  const std::time_t created = LocalInstant(2027, 3, 28, 9, 58, 0);  // the day the clocks change
  const std::time_t start = created + 120;
  SetTestClock(Packed(created));
  TaskRecord task = MakeTask("weekly verify", TaskFlags::Verify | TaskFlags::Weekly, data, Packed(start),
                             static_cast<uint32_t>(GetPackedTimePart('w', Packed(start))), 1);
  ASSERT_EQ(UpdateTask(0, &task, kTaskAdd), 0);
  Scheduler scheduler;
  scheduler.Reset(Packed(created));
  std::time_t startedAt = 0;
  for (std::time_t t = created; t <= start + 60 && startedAt == 0; t += 2) {
    SetTestClock(Packed(t));
    scheduler.Tick(Packed(t));
    NvlDeviceInfoV4 info;
    std::memset(&info, 0, sizeof info);
    info.size = sizeof info;
    ASSERT_EQ(nvl_get_device_info_v4(data, &info), 0);
    if (info.array.state & NVL_ARRAY_VERIFYING) startedAt = t;
  }
  EXPECT_EQ(startedAt, start);
  EventRecord e;
  ASSERT_EQ(ReadEvent(0, &e, 0), 0);
  EXPECT_STREQ(e.text, "Scheduled task (weekly verify) started.");
}

}  // namespace

}  // namespace zb
