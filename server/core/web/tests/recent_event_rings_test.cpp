// The web GUI's recent-event rings: wrap and overwrite at 20, reading and taking records, the
// notification ring only from interface generation 3 on, the ring push's event hook, the
// RaidSystem operations that post through the running web server into the real event log, and
// posting from another thread while a page reads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "nvlio/nvlsim.h"
#include "server/core/runtime/data_paths.h"
#include "server/core/runtime/server_settings.h"
#include "server/core/runtime/server_state.h"
#include "server/core/web/web_gui_handler.h"
#include "server/core/web/web_server.h"
#include "server/events/log/event_log.h"
#include "server/events/log/event_record.h"
#include "server/model/event_ring_posters.h"
#include "server/model/raid_system.h"
#include "server/views/tests/views_test_support.h"
#include "server/model/tests/raid_system_test_access.h"
#include "tests/support/free_port.h"

namespace zb {

using views_test::ModelTest;

namespace {

EventRecord MakeEvent(int n) {
  EventRecord r;
  std::memset(&r, 0, sizeof r);
  r.type = 'I';
  std::snprintf(r.text, sizeof r.text, "event %d", n);
  return r;
}

NotificationRecord MakeNotice(int n) {
  NotificationRecord r;
  std::memset(&r, 0, sizeof r);
  r.type = 'I';
  std::snprintf(r.text, sizeof r.text, "event %d", n);
  return r;
}

// The ring operations of one kind of record, so that both rings run through the same table.
struct EventRing {
  using Record = EventRecord;
  static Record Make(int n) { return MakeEvent(n); }
  static void Push(WebGuiHandler& h, const Record& r) { h.PushRecentEvent(&r); }
  static bool Get(WebGuiHandler& h, Record* out, int i) { return h.GetRecentEvent(out, i); }
  static bool Pop(WebGuiHandler& h, Record* out) { return h.PopRecentEvent(out); }
  static int Count(const WebGuiHandler& h) { return h.recentCount; }
  static int Next(const WebGuiHandler& h) { return h.recentNext; }
};

struct NoticeRing {
  using Record = NotificationRecord;
  static Record Make(int n) { return MakeNotice(n); }
  static void Push(WebGuiHandler& h, const Record& r) { h.PushNotification(&r); }
  static bool Get(WebGuiHandler& h, Record* out, int i) { return h.GetNotification(out, i); }
  static bool Pop(WebGuiHandler& h, Record* out) { return h.PopNotification(out); }
  static int Count(const WebGuiHandler& h) { return h.notificationCount; }
  static int Next(const WebGuiHandler& h) { return h.notificationNext; }
};

template <typename Ring>
std::string TextAt(WebGuiHandler& h, int i) {
  auto record = std::make_unique<typename Ring::Record>();
  if (!Ring::Get(h, record.get(), i)) return "<none>";
  return record->text;
}

template <typename Ring>
void PushNumbered(WebGuiHandler& h, int first, int last) {
  for (int n = first; n <= last; ++n) Ring::Push(h, Ring::Make(n));
}

// The default machine: interface generation 3, both rings.
class Rings : public ModelTest {};

template <typename Ring>
class RingRules : public ModelTest {};
using RingKinds = ::testing::Types<EventRing, NoticeRing>;
TYPED_TEST_SUITE(RingRules, RingKinds);

}  // namespace

TYPED_TEST(RingRules, TwentyFivePushesKeepTheNewestTwenty) {
  using Ring = TypeParam;
  WebGuiHandler handler;
  ASSERT_TRUE(handler.HasNotificationRing());
  PushNumbered<Ring>(handler, 1, 25);
  EXPECT_EQ(Ring::Count(handler), 20);
  EXPECT_EQ(Ring::Next(handler), 5);
  struct Case {
    int index;
    const char* text;
  } cases[] = {{0, "event 6"}, {1, "event 7"}, {19, "event 25"}, {20, "<none>"}, {-1, "<none>"}, {1000, "<none>"}};
  for (const Case& c : cases) EXPECT_EQ(TextAt<Ring>(handler, c.index), c.text) << c.index;
}

TYPED_TEST(RingRules, PopTakesTheOldestAndPushRefillsWithoutDisturbing) {
  using Ring = TypeParam;
  WebGuiHandler handler;
  auto out = std::make_unique<typename Ring::Record>();
  // Empty ring: nothing, counters unchanged.
  EXPECT_FALSE(Ring::Pop(handler, out.get()));
  EXPECT_EQ(Ring::Count(handler), 0);
  EXPECT_EQ(Ring::Next(handler), 0);

  PushNumbered<Ring>(handler, 1, 23);  // full, wrapped: events 4 to 23
  ASSERT_TRUE(Ring::Pop(handler, out.get()));
  EXPECT_STREQ(out->text, "event 4");
  EXPECT_EQ(Ring::Count(handler), 19);
  Ring::Push(handler, Ring::Make(24));
  EXPECT_EQ(Ring::Count(handler), 20);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(TextAt<Ring>(handler, i), "event " + std::to_string(5 + i)) << i;

  // Draining gives every record once, oldest first, then nothing.
  for (int n = 5; n <= 24; ++n) {
    ASSERT_TRUE(Ring::Pop(handler, out.get()));
    EXPECT_EQ(std::string(out->text), "event " + std::to_string(n));
  }
  EXPECT_FALSE(Ring::Pop(handler, out.get()));
  EXPECT_EQ(TextAt<Ring>(handler, 0), "<none>");
}

TEST_F(Rings, RecordsAreCopiedWhole) {
  WebGuiHandler handler;
  EventRecord in = MakeEvent(1);
  in.flags = 0x41;
  in.controller = 3;
  in.eventData[39] = 0x7E;
  std::memset(in.text + 20, 'x', sizeof in.text - 21);
  handler.PushRecentEvent(&in);
  in.text[0] = 'Z';  // the ring holds its own copy
  EventRecord out;
  ASSERT_TRUE(handler.GetRecentEvent(&out, 0));
  EXPECT_EQ(out.text[0], 'e');
  out.text[0] = in.text[0];
  EXPECT_EQ(std::memcmp(&out, &in, sizeof in), 0);
}

namespace {

// A driver of interface generation 2 (version 0x02000000) with the default disks.
class GenerationTwo : public ModelTest {
 protected:
  const char* Scenario() const override {
    static const std::string path = [] {
      const std::string p = Folder() + "/generation2.json";
      std::ofstream(p) << R"({"clock": "manual", "drivers": [{"name": "nvliop", "version": "0x02000000",
          "controllers": [{"scsi_port": 0, "model": "ZephonBay 5805A", "disks": [
            {"channel": 0, "model": "ZB-HD1000S", "serial": "ZG000001", "capacity_gb": 1000}]}]}]})";
      return p;
    }();
    return path.c_str();
  }
};

}  // namespace

TEST_F(GenerationTwo, NoNotificationRingBelowGenerationThree) {
  ASSERT_EQ(RaidSystemTestAccess::Generation(*RaidSystem::GetInstance()), 2);
  WebGuiHandler handler;
  EXPECT_FALSE(handler.HasNotificationRing());
  NotificationRecord notice = MakeNotice(1);
  handler.AddNotification(&notice);
  handler.PushNotification(&notice);
  EXPECT_EQ(handler.notificationCount, 0);
  NotificationRecord out;
  EXPECT_FALSE(handler.GetNotification(&out, 0));
  EXPECT_FALSE(handler.PopNotification(&out));
  // The recent-event ring exists whatever the generation.
  EventRecord event = MakeEvent(1);
  handler.AddRecentEvent(&event);
  EXPECT_EQ(handler.recentCount, 1);
}

TEST_F(Rings, AddRecentEventUnderAHeldDispatchLockRefreshesTheModel) {
  WebGuiHandler handler;
  const int disksBefore = RaidSystem::GetInstance()->DiskCount();
  uint32_t ids[64];
  ASSERT_GT(nvl_get_physical_devices(ids, 64), 0);
  ASSERT_EQ(nvlsim_pull_disk(ids[0]), 0) << nvlsim_last_error();
  // A page handler holds the dispatch lock and posts: the lock is taken again on the same thread.
  {
    SectionLockGuard page(&handler.dispatchLock);
    EventRecord event = MakeEvent(7);
    handler.AddRecentEvent(&event);
    EXPECT_EQ(handler.recentCount, 1);
    EXPECT_EQ(RaidSystem::GetInstance()->DiskCount(), disksBefore - 1) << "the event hook refreshed the model";
  }
  // Notifications do not touch the model.
  ASSERT_EQ(nvlsim_insert_disk(ids[0]), 0) << nvlsim_last_error();
  NotificationRecord notice = MakeNotice(1);
  handler.AddNotification(&notice);
  EXPECT_EQ(handler.notificationCount, 1);
  EXPECT_EQ(RaidSystem::GetInstance()->DiskCount(), disksBefore - 1);
  RaidSystem::GetInstance()->Refresh();
  EXPECT_EQ(RaidSystem::GetInstance()->DiskCount(), disksBefore);
}

namespace {

// The process's web server started as the start-up thread starts it (StartWebServer on a free
// loopback port, its accept loop on a thread of its own) and shut down as the shutdown does.
class RunningWebServer : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    FreshEventLog();
    const int port = zb::test::FindFreePort();
    ASSERT_GT(port, 0);
    ServerState.webPort = static_cast<uint16_t>(port);
    ServerState.remoteAccess = 0;
    acceptLoop_ = std::thread([] { StartWebServer(); });
    ASSERT_TRUE(zb::test::WaitForPort(port, 60000));
    server_ = ServerState.webServer.load();
    ASSERT_NE(server_, nullptr);
    handler_ = server_->GetHandler();
  }
  void TearDown() override { StopServer(); }
  void StopServer() {
    if (server_ != nullptr) {
      server_->Shutdown();
      EXPECT_TRUE(server_->WaitIdle(5000));
      delete server_;  // removes the posters first
      server_ = nullptr;
      ServerState.webServer = nullptr;
    }
    if (acceptLoop_.joinable()) acceptLoop_.join();
  }
  std::thread acceptLoop_;
  WebServer* server_ = nullptr;
  WebGuiHandler* handler_ = nullptr;
};

}  // namespace

TEST_F(RunningWebServer, PostedEventsReachTheLogTheRingsAndTheModel) {
  RaidSystem* root = RaidSystem::GetInstance();
  const int disksBefore = root->DiskCount();
  uint32_t ids[64];
  ASSERT_GT(nvl_get_physical_devices(ids, 64), 0);
  ASSERT_EQ(nvlsim_pull_disk(ids[1]), 0) << nvlsim_last_error();

  const std::string longText(600, 'a');
  ASSERT_EQ(RaidSystem::PostEvent(1, 'E', longText.c_str()), 0);
  ASSERT_EQ(RaidSystem::PostNotification(1, 'I', longText.c_str()), 0);

  // The log: the event cut to 511 characters, the notification whole.
  EventRecord logged;
  ASSERT_EQ(root->GetEvent(&logged, 1), 0);
  EXPECT_EQ(logged.type, 'E');
  EXPECT_EQ(std::string(logged.text), longText.substr(0, 511));
  auto notice = std::make_unique<NotificationRecord>();
  ASSERT_EQ(root->GetNotification(notice.get(), 0), 0);
  EXPECT_EQ(std::string(notice->text), longText);
  EXPECT_NE(root->GetEvent(&logged, 5), 0);

  // The rings, and the refresh that the event caused.
  SectionLockGuard page(&handler_->dispatchLock);
  EventRecord ringEvent;
  ASSERT_EQ(handler_->recentCount, 1);
  ASSERT_TRUE(handler_->GetRecentEvent(&ringEvent, 0));
  EXPECT_EQ(ringEvent.controller, 1);
  EXPECT_EQ(std::string(ringEvent.text), longText.substr(0, 511));
  ASSERT_TRUE(handler_->PopNotification(notice.get()));
  EXPECT_EQ(notice->length, 600u + 69u);
  EXPECT_EQ(std::string(notice->text), longText);
  EXPECT_EQ(RaidSystem::GetInstance()->DiskCount(), disksBefore - 1);
  ASSERT_EQ(nvlsim_insert_disk(ids[1]), 0);

  // Clearing the log leaves the rings alone.
  EXPECT_EQ(RaidSystem::GetInstance()->ClearEventLog(), 0);
  EXPECT_NE(RaidSystem::GetInstance()->GetEvent(&logged, 0), 0);
  EXPECT_EQ(handler_->recentCount, 1);
}

TEST_F(RunningWebServer, PostingFromAnotherThreadWhileAPageReads) {
  constexpr int kEvents = 30;
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (int n = 1; n <= kEvents; ++n) RaidSystem::PostEvent(0, 'I', ("event " + std::to_string(n)).c_str());
    done = true;
  });
  // The page: under the dispatch lock the ring does not move between two reads.
  int pagesRead = 0;
  while (!done.load() || pagesRead == 0) {
    SectionLockGuard page(&handler_->dispatchLock);
    const int count = handler_->recentCount;
    std::vector<std::string> first;
    for (int i = 0; i < count; ++i) first.push_back(TextAt<EventRing>(*handler_, i));
    std::this_thread::yield();
    ASSERT_EQ(handler_->recentCount, count);
    for (int i = 0; i < count; ++i) ASSERT_EQ(TextAt<EventRing>(*handler_, i), first[i]);
    // Numbers rise from the oldest to the newest: nothing half written, nothing out of order.
    for (int i = 1; i < count; ++i) {
      ASSERT_LT(std::stoi(first[i - 1].substr(6)), std::stoi(first[i].substr(6)));
    }
    ++pagesRead;
  }
  producer.join();
  SectionLockGuard page(&handler_->dispatchLock);
  EXPECT_EQ(handler_->recentCount, 20);
  EXPECT_EQ(TextAt<EventRing>(*handler_, 0), "event 11");
  EXPECT_EQ(TextAt<EventRing>(*handler_, 19), "event 30");
}

TEST_F(RunningWebServer, AfterShutdownEventsReachTheLogOnly) {
  StopServer();
  EventRecord record = MakeEvent(1);
  EXPECT_FALSE(PostToRecentEventRing(&record)) << "the posters left with the web server";
  ASSERT_EQ(RaidSystem::PostEvent(0, 'W', "after shutdown"), 0);
  EventRecord logged;
  ASSERT_EQ(RaidSystem::GetInstance()->GetEvent(&logged, 0), 0);
  EXPECT_STREQ(logged.text, "after shutdown");
}

TEST_F(Rings, ResultTextAndSystemConfiguration) {
  SetServerDriver("nvliop", 0);
  BuildDataPaths();
  RaidSystem* root = RaidSystem::GetInstance();
  root->SetResultText("Array '%s' has %d members.", "Data", 3);
  EXPECT_EQ(root->GetResultText(), "Array 'Data' has 3 members.");
  root->SetResultText("%s", std::string(5000, 'y').c_str());
  EXPECT_EQ(root->GetResultText().size(), 4095u);
  const char* noFormat = nullptr;  // the pages pass texts they hold; none gives the empty text
  root->SetResultText(noFormat);
  EXPECT_EQ(root->GetResultText(), "");

  ServerSettings settings;
  std::memset(&settings, 0, sizeof settings);
  ASSERT_TRUE(root->GetSystemConfig(&settings));
  settings.mask = kSettingsWebPort | kSettingsEventPort;
  settings.webPort = 7410;
  settings.eventPort = 7411;
  EXPECT_TRUE(root->SetSystemConfig(&settings));
  EXPECT_EQ(root->GetResultText(),
            "System configuration changed, but it will not take effect until you restart its Web RAID Management "
            "Service.");
  EXPECT_FALSE(root->SetSystemConfig(nullptr));
  EXPECT_EQ(root->GetResultText(), "Failed to set system configuration.");
}

TEST_F(Rings, ProgressSamplingRunsOverTheTables) {
  RaidSystem* root = RaidSystem::GetInstance();
  root->SampleArrayProgress();
  root->SampleDiskProgress();
  EXPECT_FALSE(root->IsSampling()) << "the sampling scope ends with the call";
}

}  // namespace zb
