// The monitor pass and the driver's events: a disk that fails in the simulator is in the event log,
// in the web GUI's recent-event ring and flagged for the event pages after one pass; and passes that
// drain a stream of events never deadlock with pages that refresh the model under the dispatch lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "nvlio/nvlsim.h"
#include "server/core/life/monitor_thread.h"
#include "server/core/runtime/data_paths.h"
#include "server/core/runtime/section_lock.h"
#include "server/core/runtime/server_state.h"
#include "server/core/web/web_gui_handler.h"
#include "server/core/web/web_server.h"
#include "server/events/log/event_log.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_system.h"
#include "server/model/tests/model_test_env.h"
#include "server/model/tests/sim_session.h"
#include "tests/support/program_launcher.h"

namespace zb {

namespace {

using namespace std::chrono_literals;
using model_test::SimSession;

const bool kEnvironment = model_test::RegisterFolderEnvironment();

std::string Scenario() {
  return "{\"clock\": \"manual\", \"drivers\": [{\"name\": \"nvliop\", \"controllers\": [{\"scsi_port\": 0, "
         "\"disks\": [{\"serial\": \"EVT0\"}, {\"serial\": \"EVT1\"}, {\"serial\": \"EVT2\"}], \"arrays\": "
         "[{\"level\": \"RAID 5\", \"name\": \"Data\", \"members\": [0,1,2], \"capacity_gb\": 10}]}]}]}";
}

bool NoSample() { return false; }

class MonitorEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = std::make_unique<SimSession>(model_test::FolderEnvironment::Folder().Path(), Scenario());
    ASSERT_TRUE(session_->Opened());
    ServerState.driverLost = 0;
    BuildDataPaths();
    DeleteEventLog(0);
    RaidSystem::GetInstance()->Invalidate();
    server_ = std::make_unique<WebServer>(0, 0);
    ServerState.webServer = server_.get();
    server_->RegisterEventRingPosters();
    EventsChanged.store(0);
  }
  void TearDown() override {
    ServerState.webServer = nullptr;
    server_.reset();
    session_.reset();
  }
  uint32_t DiskId(const char* serial) {
    uint32_t id = 0;
    EXPECT_EQ(nvlsim_find_disk(serial, &id), 0);
    return id;
  }
  // The texts of the recent-event ring, oldest first.
  std::vector<std::string> Ring() {
    std::vector<std::string> out;
    WebGuiHandler* h = server_->GetHandler();
    SectionLockGuard hold(&h->dispatchLock);
    EventRecord e;
    for (int i = 0; h->GetRecentEvent(&e, i); ++i) out.push_back(e.text);
    return out;
  }
  std::unique_ptr<SimSession> session_;
  std::unique_ptr<WebServer> server_;
};

TEST_F(MonitorEventsTest, FailedDiskReachesLogRingAndPagesInOnePass) {
  const uint32_t disk = DiskId("EVT1");
  ASSERT_EQ(nvlsim_fail_disk(disk), 0);
  MonitorCounters counters;
  ASSERT_TRUE(MonitorPass(counters, NoSample));
  const std::string failed = "Disk 'ZB-HD1000S-EVT1' at Controller1-Channel2 failed.";
  bool logged = false;
  EventRecord e;
  for (int n = 0; ReadEvent(0, &e, n) == 0; ++n) logged = logged || (e.type == 'E' && failed == e.text);
  EXPECT_TRUE(logged) << "in the event log; newest: " << (ReadEvent(0, &e, 0) == 0 ? e.text : "none");
  const std::vector<std::string> ring = Ring();
  EXPECT_NE(std::find(ring.begin(), ring.end(), failed), ring.end()) << "in the recent-event ring";
  EXPECT_EQ(EventsChanged.load(), 1) << "flagged for the event pages";
  PhysicalDisk* object = RaidSystem::GetInstance()->FindDisk(disk);
  ASSERT_NE(object, nullptr);
  EXPECT_TRUE(object->info.disk.flags & 0x1) << "the model was refreshed: the disk shows as failed";
}

// Events queued from outside with the nvlsim program reach the log in one pass, with their data.
TEST_F(MonitorEventsTest, EventsPushedWithTheSimulatorProgram) {
  char id[16];
  std::snprintf(id, sizeof id, "0x%x", DiskId("EVT2"));
  const struct {
    std::vector<std::string> args;
    std::string text;
  } cases[] = {
      {{"push-event", "22", id}, "Device 'ZB-HD1000S-EVT2' at Controller1-Channel3 SMART test result: FAILED!"},
      {{"push-event", "25", id, "78563412000000000800"},
       "Successfully repaired bad sector on disk 'ZB-HD1000S-EVT2' at Controller1-Channel3: LBA 0x12345678 sectors 0x8 ."},
      {{"push-event", "30", id}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    DeleteEventLog(0);
    zb::test::Program sim;
    ASSERT_TRUE(sim.Start(zb::test::BinaryPath("nvlsim"), c.args, {}, model_test::FolderEnvironment::Folder().Sub("nvlsim.out")));
    ASSERT_TRUE(sim.Wait(20000));
    ASSERT_EQ(sim.ExitCode(), 0) << sim.ErrorOutput();
    MonitorCounters counters;
    ASSERT_TRUE(MonitorPass(counters, NoSample));
    EventRecord e;
    if (c.text.empty()) {
      EXPECT_NE(ReadEvent(0, &e, 0), 0);
    } else {
      ASSERT_EQ(ReadEvent(0, &e, 0), 0);
      EXPECT_EQ(std::string(e.text), c.text);
    }
  }
}

// Pages refresh the model under the dispatch lock while monitor passes drain a stream of events:
// both sides finish.
TEST_F(MonitorEventsTest, PassesAndPageRefreshesNeverWaitOnEachOther) {
  const uint32_t disk = DiskId("EVT0");
  std::atomic<bool> stop{false};
  std::thread pages([&] {
    while (!stop.load()) {
      {
        SectionLockGuard hold(&server_->GetHandler()->dispatchLock);
        RaidSystem::GetInstance()->Refresh();
      }
      // Pages come one request at a time: the lock is free between two of them (a thread that
      // takes it back at once would only measure how unfair the mutex is).
      std::this_thread::sleep_for(1ms);
    }
  });
  auto monitor = std::async(std::launch::async, [&] {
    MonitorCounters counters;
    for (int i = 0; i < 40; ++i) {
      nvlsim_push_event(23, disk, nullptr, 0);
      nvlsim_push_event(31, disk, nullptr, 0);
      counters.progressCounter = 5;  // sample on every pass, under the dispatch lock
      MonitorPass(counters);
    }
  });
  const bool done = monitor.wait_for(60s) == std::future_status::ready;
  stop = true;
  pages.join();
  ASSERT_TRUE(done) << "the monitor passes did not finish";
  EXPECT_EQ(CountEventLines(), 80);
}

}  // namespace

}  // namespace zb
