// The root under several threads: refreshes and replacements while readers walk the model, a
// replaced root kept alive for the thread that still uses it, refreshes waiting for samplers, and
// progress samples that survive a refresh. Run also under ThreadSanitizer (-DZB_TSAN=ON).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "nvlio/nvlsim.h"
#include "server/model/physical_disk.h"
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

RaidSystem* FreshRoot() {
  RaidSystem::GetInstance()->Invalidate();
  return RaidSystem::GetInstance();
}

TEST(RootThreads, RefreshAndReplaceWhileReadersWalk) {
  SimSession session(model_test::FolderPath(), ScenarioText(24, {{"RAID 5", "R5", "[0,1,2,3]", 50, ""},
                                                 {"RAID 1/0", "R10", "[4,5,6,7]", 50, ""},
                                                 {"RAID 1", "R1", "[8,9]", 50, ""}}));
  ASSERT_TRUE(session.Opened());
  ASSERT_EQ(FreshRoot()->DiskCount(), 24);

  std::atomic<bool> stop{false};
  std::atomic<int> walks{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        RaidSystem* root = RaidSystem::GetInstance();
        RaidSystem::SamplingScope hold(root);
        if (root->DiskCount() != 24 || root->ArrayCount() != 3) ++wrong;
        for (int i = 0; i < root->DiskCount(); ++i) {
          PhysicalDisk* disk = root->GetDisk(i);
          std::string text;
          uint32_t mask = 0;
          disk->GetStatusText(text, mask, true);
          if (root->FindDisk(disk->id) != disk || disk->serialText.empty() || text.empty()) ++wrong;
        }
        for (StorageDevice* entry : root->Arrays()) {
          if (entry->kind != kDeviceKindArray) continue;
          RaidArray* array = static_cast<RaidArray*>(entry);
          for (int m = 0; m < array->GetMemberCount(); ++m) {
            StorageDevice* member = array->GetMember(m);
            if (member == nullptr || member->identifier.empty()) ++wrong;
          }
          if (root->FindArray(array->id) != array || array->levelText.empty()) ++wrong;
        }
        ++walks;
      }
    });
  }
  for (int i = 0; i < 20; ++i) {
    if (i % 5 == 4) {
      FreshRoot();  // replaced while readers may still hold the old one
    } else {
      RaidSystem::GetInstance()->Refresh();
    }
  }
  // Let the readers see the final root before stopping.
  const int before = walks.load();
  while (walks.load() < before + 8) std::this_thread::yield();
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(RootThreads, ReplacedRootLivesWhileAThreadStillUsesIt) {
  SimSession session(model_test::FolderPath(), ScenarioText(4, {}));
  ASSERT_TRUE(session.Opened());
  FreshRoot();
  std::atomic<int> step{0};
  RaidSystem* seen = nullptr;
  std::string serial;
  std::thread user([&] {
    seen = RaidSystem::GetInstance();
    step = 1;
    while (step.load() != 2) std::this_thread::yield();
    serial = seen->GetDisk(0)->serialText;  // the old root: still alive for this thread
    RaidSystem::GetInstance();              // lets go of it
  });
  while (step.load() != 1) std::this_thread::yield();
  RaidSystem* replacement = FreshRoot();
  EXPECT_NE(replacement, seen);
  step = 2;
  user.join();
  EXPECT_EQ(serial, "ZBT00000");
}

TEST(RootThreads, RefreshWaitsForSamplers) {
  SimSession session(model_test::FolderPath(), ScenarioText(4, {}));
  ASSERT_TRUE(session.Opened());
  RaidSystem* root = FreshRoot();
  std::atomic<bool> refreshed{false};
  std::thread refresher;
  {
    RaidSystem::SamplingScope hold(root);
    EXPECT_TRUE(root->IsSampling());
    refresher = std::thread([&] {
      root->Refresh();
      refreshed = true;
    });
    // The refresher marks the root busy, then waits for this scope to end.
    while (!root->IsBusy()) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(refreshed.load());
    EXPECT_EQ(RaidSystem::GetInstance(), root);  // this thread holds a scope: it does not wait
    {
      // A nested scope of the same thread never waits for the refresh, which waits for it.
      RaidSystem::SamplingScope nested(root);
      EXPECT_TRUE(root->IsSampling());
    }
    EXPECT_FALSE(refreshed.load());
  }
  refresher.join();
  EXPECT_TRUE(refreshed.load());
  EXPECT_FALSE(root->IsSampling());
  EXPECT_FALSE(root->IsBusy());
}

TEST(RootThreads, SamplingHoldsAreCountedPerRoot) {
  SimSession session(model_test::FolderPath(), ScenarioText(4, {}));
  ASSERT_TRUE(session.Opened());
  RaidSystem first, second;
  std::atomic<bool> sampling{false}, release{false}, refreshed{false};
  // Another thread samples the second root.
  std::thread sampler([&] {
    RaidSystem::SamplingScope hold(&second);
    sampling = true;
    while (!release.load()) std::this_thread::yield();
  });
  while (!sampling.load()) std::this_thread::yield();
  // A thread that holds the first root refreshes the second: its hold there must not count
  // against the other thread's scope on the second root.
  std::thread refresher([&] {
    RaidSystem::SamplingScope mine(&first);
    second.Refresh();
    refreshed = true;
  });
  while (!second.IsBusy()) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(refreshed.load()) << "the refresh waits for the second root's sampler";
  release = true;
  sampler.join();
  refresher.join();
  EXPECT_TRUE(refreshed.load());
  EXPECT_FALSE(second.IsSampling());
  EXPECT_FALSE(first.IsSampling());
}

uint32_t fakeTick = 1000;
uint32_t FakeTick() { return fakeTick; }

TEST(RootThreads, ArraySamplesSurviveRefreshAndReplacement) {
  SimSession session(model_test::FolderPath(), "{\"clock\": \"manual\", \"rates\": {\"verify_s\": 100}, \"drivers\": [{\"name\": "
                               "\"nvliop\", \"controllers\": [{\"scsi_port\": 0, \"disks\": [{}, {}, {}], \"arrays\": "
                               "[{\"level\": \"RAID 5\", \"name\": \"V\", \"members\": [0,1,2], \"capacity_gb\": 10, "
                               "\"task\": {\"kind\": \"verify\", \"progress\": 0}}]}]}]}");
  ASSERT_TRUE(session.Opened());
  SetProgressTickSource(FakeTick);
  ClearArraySampleCache();
  RaidSystem* root = FreshRoot();
  ASSERT_EQ(root->ArrayCount(), 1);
  RaidArray* array = static_cast<RaidArray*>(root->Arrays()[0]);
  array->SampleProgress();
  EXPECT_EQ(array->GetRemainingSeconds(), -1);  // one sample
  ASSERT_EQ(nvlsim_advance_clock(10000), 0);    // 10 % of the verify
  fakeTick += 10000;
  array->SampleProgress();
  EXPECT_EQ(array->GetRemainingSeconds(), 90);

  root->Refresh();
  array = static_cast<RaidArray*>(root->Arrays()[0]);
  EXPECT_EQ(array->GetRemainingSeconds(), 90);  // loaded from the cache into the new object
  root = FreshRoot();
  array = static_cast<RaidArray*>(root->Arrays()[0]);
  EXPECT_EQ(array->GetRemainingSeconds(), 90);
  SetProgressTickSource(nullptr);
}

}  // namespace

}  // namespace zb
