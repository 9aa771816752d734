// The monitor thread's progress sampling: the passes that sample (with passes held back by a driver
// switch and passes that end at the driver check), the samples it takes from a running task of the
// simulated driver, and passes (sampling and driver re-opens) while a page walks and refreshes the
// model under the web GUI's dispatch lock. The concurrent case is also run under ThreadSanitizer
// (-DZB_TSAN=ON), where it reports the races if the monitor leaves the dispatch lock out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "nvlio/nvlsim.h"
#include "server/core/life/monitor_sampling.h"
#include "server/core/life/monitor_thread.h"
#include "server/core/runtime/section_lock.h"
#include "server/core/runtime/server_state.h"
#include "server/core/web/web_dispatch_lock.h"
#include "server/core/web/web_gui_handler.h"
#include "server/core/web/web_server.h"
#include "server/model/physical_disk.h"
#include "server/model/progress_samples.h"
#include "server/model/raid_array.h"
#include "server/model/raid_system.h"
#include "server/model/tests/model_test_env.h"
#include "server/model/tests/sim_session.h"

namespace zb {

namespace {

using model_test::ArraySpec;
using model_test::ScenarioText;
using model_test::SimSession;

const bool kEnvironment = model_test::RegisterFolderEnvironment();

// A sampler that records the pass it was called on and answers as told.
int currentPass = 0;
std::vector<int> sampledPasses;
std::vector<int> heldBackPasses;  // passes on which the sampler reports "held back"
bool RecordingSampler() {
  for (int p : heldBackPasses) {
    if (p == currentPass) return false;
  }
  sampledPasses.push_back(currentPass);
  return true;
}

// Resets the process-wide flags a test may have changed.
class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override { Clean(); }
  void TearDown() override { Clean(); }
  static void Clean() {
    ServerState.suppressRefresh = 0;
    ServerState.driverLost = 0;
    ServerState.webServer = nullptr;
    ServerFlags::Clear(ServerFlags::ShuttingDown);
    sampledPasses.clear();
    heldBackPasses.clear();
    currentPass = 0;
    SetProgressTickSource(nullptr);
  }
};

TEST_F(MonitorTest, ProgressStepSamplesOnTheSixthPassAndEveryFifthAfter) {
  struct Case {
    const char* what;
    int suppressFrom, suppressTo;  // passes with suppressRefresh set (0, 0: none)
    std::vector<int> heldBack;     // passes on which the sampler finds the sampling held back
    std::vector<int> expected;
  } cases[] = {
      {"nothing held back", 0, 0, {}, {6, 11, 16, 21, 26}},
      {"suppressed on passes 5 to 8", 5, 8, {}, {9, 14, 19, 24}},
      {"suppressed on exactly the sampling pass", 6, 6, {}, {7, 12, 17, 22}},
      {"suppressed for a long time", 3, 20, {}, {21, 26}},
      {"suppressed before the counter is due", 1, 4, {}, {6, 11, 16, 21, 26}},
      {"held back under the dispatch lock on pass 6", 0, 0, {6}, {7, 12, 17, 22}},
      {"held back twice in a row", 0, 0, {11, 12}, {6, 13, 18, 23}},
  };
  for (const Case& c : cases) {
    MonitorCounters counters;
    sampledPasses.clear();
    heldBackPasses = c.heldBack;
    for (currentPass = 1; currentPass <= 26; ++currentPass) {
      ServerState.suppressRefresh = (currentPass >= c.suppressFrom && currentPass <= c.suppressTo) ? 1 : 0;
      const size_t before = sampledPasses.size();
      const bool sampled = MonitorProgressStep(counters, RecordingSampler);
      EXPECT_EQ(sampled, sampledPasses.size() > before) << c.what << ", pass " << currentPass;
    }
    EXPECT_EQ(sampledPasses, c.expected) << c.what;
  }
}

TEST_F(MonitorTest, PassesEndingAtTheDriverCheckDoNotCountTowardsSampling) {
  SimSession session(model_test::FolderPath(), ScenarioText(4, {}));
  ASSERT_TRUE(session.Opened());
  MonitorCounters counters;
  std::vector<int> presentPasses;
  for (currentPass = 1; currentPass <= 16; ++currentPass) {
    if (currentPass == 4) {
      ASSERT_EQ(nvlsim_lose_driver(-1), 0);
    }
    if (currentPass == 7) {
      ASSERT_EQ(nvlsim_restore_driver(-1), 0);
    }
    if (MonitorPass(counters, RecordingSampler)) presentPasses.push_back(currentPass);
  }
  // Passes 4 to 6 find the driver gone; pass 7 re-opens it and goes on.
  EXPECT_EQ(presentPasses, (std::vector<int>{1, 2, 3, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
  EXPECT_EQ(ServerState.driverLost.load(), 0);
  EXPECT_EQ(sampledPasses, (std::vector<int>{9, 14}));
  EXPECT_EQ(counters.passCounter, 16);
}

uint32_t fakeTick = 1000;
uint32_t FakeTick() { return fakeTick; }

// One RAID 5 verifying at 1 % a second of simulated time (the verify takes 100 s).
std::string VerifyScenario() {
  return "{\"clock\": \"manual\", \"rates\": {\"verify_s\": 100}, \"drivers\": [{\"name\": \"nvliop\", "
         "\"controllers\": [{\"scsi_port\": 0, \"disks\": [{}, {}, {}], \"arrays\": [{\"level\": \"RAID 5\", "
         "\"name\": \"V\", \"members\": [0,1,2], \"capacity_gb\": 10, \"task\": {\"kind\": \"verify\", "
         "\"progress\": 0}}]}]}]}";
}

RaidArray* OnlyArray() {
  RaidSystem* root = RaidSystem::GetInstance();
  if (root->ArrayCount() != 1 || root->Arrays()[0]->kind != kDeviceKindArray) return nullptr;
  return static_cast<RaidArray*>(root->Arrays()[0]);
}

// A new root for the session's machine whose arrays start without samples (the sample cache may
// hold those of an earlier test's array with the same id).
void FreshModel() {
  RaidSystem::GetInstance()->Invalidate();
  RaidSystem* root = RaidSystem::GetInstance();
  ClearArraySampleCache();
  for (StorageDevice* entry : root->Arrays()) {
    if (entry->kind == kDeviceKindArray) static_cast<RaidArray*>(entry)->ResetProgressSamples();
  }
}

// Runs one monitor pass after two seconds of simulated and sampling time.
void PassAfterTwoSeconds(MonitorCounters& counters) {
  ASSERT_EQ(nvlsim_advance_clock(2000), 0);
  fakeTick += 2000;
  MonitorPass(counters);
}

TEST_F(MonitorTest, PassesSampleTheRunningTaskOfTheModel) {
  SimSession session(model_test::FolderPath(), VerifyScenario());
  ASSERT_TRUE(session.Opened());
  SetProgressTickSource(FakeTick);
  FreshModel();
  ASSERT_NE(OnlyArray(), nullptr);

  MonitorCounters counters;
  for (int pass = 1; pass <= 5; ++pass) PassAfterTwoSeconds(counters);
  EXPECT_TRUE(OnlyArray()->ring.Empty());  // nothing sampled before the 6th pass

  PassAfterTwoSeconds(counters);  // pass 6: 12 s into the verify
  RaidArray* array = OnlyArray();
  ASSERT_FALSE(array->ring.Empty());
  EXPECT_EQ(array->ring.progress[array->ring.index], 1200u);
  EXPECT_EQ(array->GetRemainingSeconds(), -1);  // one sample gives no estimate
  EXPECT_EQ(array->progressText, "12%");        // the sampler refreshed the object

  for (int pass = 7; pass <= 10; ++pass) PassAfterTwoSeconds(counters);
  EXPECT_EQ(OnlyArray()->ring.progress[OnlyArray()->ring.index], 1200u);

  // Pass 11 is held back by a driver switch; pass 12 samples.
  ServerState.suppressRefresh = 1;
  PassAfterTwoSeconds(counters);
  EXPECT_EQ(OnlyArray()->ring.progress[OnlyArray()->ring.index], 1200u);
  ServerState.suppressRefresh = 0;
  PassAfterTwoSeconds(counters);  // 24 s: 2400 of 10000, 12 s after the first sample
  array = OnlyArray();
  EXPECT_EQ(array->ring.progress[array->ring.index], 2400u);
  EXPECT_EQ(array->GetRemainingSeconds(), 76);  // (10000 - 2400) x 12 s / 1200
}

TEST_F(MonitorTest, SamplingIsHeldBackBySuppressionAndShutdown) {
  SimSession session(model_test::FolderPath(), VerifyScenario());
  ASSERT_TRUE(session.Opened());
  FreshModel();
  ASSERT_NE(OnlyArray(), nullptr);

  ServerState.suppressRefresh = 1;
  EXPECT_FALSE(SampleModelProgress());
  ServerState.suppressRefresh = 0;
  ServerFlags::Set(ServerFlags::ShuttingDown);
  EXPECT_FALSE(SampleModelProgress());
  ServerFlags::Clear(ServerFlags::ShuttingDown);
  EXPECT_TRUE(OnlyArray()->ring.Empty());

  EXPECT_TRUE(SampleModelProgress());  // no web server yet: the root's gate alone
  EXPECT_FALSE(OnlyArray()->ring.Empty());
}

// A web server that is made but never listens: its handler's dispatch lock is the one pages hold.
class WebServerScope {
 public:
  WebServerScope() : server_(0, 0) { ServerState.webServer = &server_; }
  ~WebServerScope() { ServerState.webServer = nullptr; }
  SectionLock& DispatchLock() { return server_.GetHandler()->dispatchLock; }

 private:
  WebServer server_;
};

TEST_F(MonitorTest, SuppressionSetWhileAPageHoldsTheDispatchLockStopsTheWaitingSampler) {
  SimSession session(model_test::FolderPath(), VerifyScenario());
  ASSERT_TRUE(session.Opened());
  FreshModel();
  ASSERT_NE(OnlyArray(), nullptr);
  WebServerScope web;
  EXPECT_EQ(WebDispatchLock(), &web.DispatchLock());

  std::atomic<int> result{-1};
  std::thread monitor;
  {
    // A page request that switches the driver: it holds the dispatch lock and sets suppressRefresh.
    SectionLockGuard page(&web.DispatchLock());
    monitor = std::thread([&] { result = SampleModelProgress() ? 1 : 0; });
    ServerState.suppressRefresh = 1;
  }
  monitor.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_TRUE(OnlyArray()->ring.Empty());
}

// Walks everything a page reads of the arrays and disks; counts what looks wrong.
int WalkModel(RaidSystem* root) {
  int wrong = 0;
  for (StorageDevice* entry : root->Arrays()) {
    if (entry->kind != kDeviceKindArray) continue;
    RaidArray* array = static_cast<RaidArray*>(entry);
    std::string status;
    uint32_t mask = 0;
    array->GetStatusText(status, mask, true);
    if (status.empty() || array->levelText.empty() || array->identifier.empty()) ++wrong;
    if (!array->progressText.empty() && array->progressText.back() != '%') ++wrong;
    if (array->GetRemainingSeconds() < -1) ++wrong;
    for (int m = 0; m < array->GetMemberCount(); ++m) {
      StorageDevice* member = array->GetMember(m);
      if (member == nullptr || member->identifier.empty()) ++wrong;
    }
  }
  for (int i = 0; i < root->DiskCount(); ++i) {
    PhysicalDisk* disk = root->GetDisk(i);
    std::string status;
    uint32_t mask = 0;
    disk->GetStatusText(status, mask, true);
    if (status.empty() || disk->serialText.empty()) ++wrong;
  }
  return wrong;
}

// The real sampler, counted.
std::atomic<int> realSamples{0};
bool CountingSampler() {
  const bool sampled = SampleModelProgress();
  if (sampled) ++realSamples;
  return sampled;
}

TEST_F(MonitorTest, MonitorPassesWhileAPageWalksAndRefreshesTheModelUnderTheDispatchLock) {
  auto task = [](const char* kind, int progress) {
    return std::string("\"task\": {\"kind\": \"") + kind + "\", \"progress\": " + std::to_string(progress) + "}";
  };
  SimSession session(model_test::FolderPath(), ScenarioText(12, {{"RAID 5", "R5", "[0,1,2,3]", 50, task("verify", 100)},
                                                 {"RAID 1", "R1", "[4,5]", 50, task("init", 200)},
                                                 {"RAID 1/0", "R10", "[6,7,8,9]", 50, task("verify", 300)},
                                                 {"RAID 0", "R0", "[10,11]", 50, ""}}));
  ASSERT_TRUE(session.Opened());
  RaidSystem::GetInstance()->Invalidate();
  ASSERT_EQ(RaidSystem::GetInstance()->ArrayCount(), 4);
  WebServerScope web;
  realSamples = 0;

  std::atomic<bool> stop{false};
  std::atomic<int> pageWalks{0}, passes{0}, reopens{0}, wrong{0};
  // A page: walks the model under the dispatch lock, and every third request refreshes it there.
  // Requests come one after the other with a short gap, as from a browser.
  std::thread page([&] {
    for (int request = 0; !stop.load(); ++request) {
      {
        SectionLockGuard guard(&web.DispatchLock());
        RaidSystem* root = RaidSystem::GetInstance();
        if (request % 3 == 2) root->Refresh();
        wrong += WalkModel(RaidSystem::GetInstance());
      }
      ++pageWalks;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  // The monitor's passes with a short pause between them; every 7th pass finds the driver to be
  // read again, so the pass re-opens it, replaces the model and refills the driver table.
  std::thread monitor([&] {
    MonitorCounters counters;
    while (!stop.load()) {
      if (counters.passCounter % 7 == 6) {
        ServerState.driverLost = 1;
        ++reopens;
      }
      if (!MonitorPass(counters, CountingSampler)) ++wrong;
      ++passes;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  // Time of the simulated machine: the tasks move on.
  std::thread clock([&] {
    while (!stop.load()) {
      nvlsim_advance_clock(500);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });

  // Runs until each side has done enough work; a deadlock shows as a run that never gets there.
  auto enough = [&] { return pageWalks.load() >= 60 && realSamples.load() >= 20 && reopens.load() >= 10; };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!enough() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!enough()) {
    std::fprintf(stderr, "no progress: %d page walks, %d passes, %d samples, %d re-opens (deadlock?)\n",
                 pageWalks.load(), passes.load(), realSamples.load(), reopens.load());
    std::_Exit(1);  // the threads cannot be joined
  }
  stop = true;
  page.join();
  monitor.join();
  clock.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(ServerState.driverLost.load(), 0);
}

}  // namespace

}  // namespace zb
