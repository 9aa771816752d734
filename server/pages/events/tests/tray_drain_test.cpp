// The local tray's event poll through the web front's Respond: it answers while another page is
// being built (its kept frame needs neither lock), it is the page the cgi front builds for it, and a
// poll after a disk failed shows the failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nvlio/nvlsim.h"
#include "server/core/access/cgi_admission.h"
#include "server/core/http/comm_client.h"
#include "server/core/runtime/request_vocabulary.h"
#include "server/core/web/tray_frame.h"
#include "server/core/web/web_gui_handler.h"
#include "server/events/log/packed_time.h"
#include "server/core/web/page_registry.h"
#include "server/events/log/event_record.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_system.h"
#include "server/pages/arrays/tests/arrays_test_support.h"
#include "server/pages/events/event_page.h"
#include "server/pages/events/tray_handler.h"
#include "server/views/tests/views_test_support.h"
#include "server/model/tests/raid_system_test_access.h"

namespace zb {

namespace {

// A connection from the loopback that keeps what is sent to it.
class LoopbackClient : public CommClient {
 public:
  int Peek(char*, int, int) override { return 0; }
  int Receive(char*, int, int) override { return 0; }
  int Send(const char* data, int length, int) override {
    sent.append(data, static_cast<size_t>(length));
    return length;
  }
  bool IsConnected() override { return true; }
  int GetTimeouts(double* first, double* second) override {
    *first = 2000.0;
    *second = 1000.0;
    return 0;
  }
  int Close() override { return 0; }
  int OnBroken(int code) override { return code; }
  std::string GetPeerAddress() const override { return "127.0.0.1"; }

  // The body of the answer (after the head).
  std::string Body() const {
    const size_t end = sent.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : sent.substr(end + 4);
  }

  std::string sent;
};

constexpr const char* kTrayToken = "0123456789abcdef0123456789abcdef";

// The tray's poll as zbnotify sends it: POST tray.cgi, loopback Host, no session, the tray token.
std::unique_ptr<HttpRequest> TrayPoll() {
  auto request = arrays_test::Request({{"func", "GetEvent"}, {"queue", "1"}, {"alarm", "1"}, {"token", kTrayToken}});
  request->path = "/tray.cgi";
  request->host = "127.0.0.1:8080";
  request->peerAddress = "127.0.0.1";
  return request;
}

// The answer of one poll through Respond, parsed.
std::unique_ptr<tinyxml2::XMLDocument> Poll() {
  LoopbackClient client;
  auto request = TrayPoll();
  arrays_test::Handler()->Respond(&client, request.get());
  auto doc = std::make_unique<tinyxml2::XMLDocument>();
  EXPECT_EQ(doc->Parse(client.Body().c_str()), tinyxml2::XML_SUCCESS) << client.sent;
  return doc;
}

std::string HealthOf(const tinyxml2::XMLDocument& doc, const char* child) {
  const tinyxml2::XMLElement* root = doc.RootElement();
  const tinyxml2::XMLElement* health = root ? root->FirstChildElement("health") : nullptr;
  return health ? views_test::ChildText(health, child) : "<no health>";
}

std::vector<std::string> EventTexts(const tinyxml2::XMLDocument& doc) {
  const tinyxml2::XMLElement* root = doc.RootElement();
  const tinyxml2::XMLElement* events = root ? root->FirstChildElement("events") : nullptr;
  std::vector<std::string> texts;
  for (const tinyxml2::XMLElement* e = events ? events->FirstChildElement("event") : nullptr; e;
       e = e->NextSiblingElement("event")) {
    texts.push_back(views_test::ChildText(e, "des"));
  }
  return texts;
}

// A disk-failure record (listed with "alarm"): posted as the monitor posts the driver's events
// (the model's event hook, then the ring; under the dispatch lock), or into the ring alone.
void PushAlarm(const char* text, bool posted = true) {
  EventRecord r;
  std::memset(&r, 0, sizeof r);
  r.type = 'E';
  r.time = MakePackedTime({24, 5, 3, 14, 7, 9});
  r.eventData[kEventDataTypeOffset] = 1;
  std::snprintf(r.text, sizeof r.text, "%s", text);
  if (posted) {
    arrays_test::Handler()->AddRecentEvent(&r);
  } else {
    arrays_test::Handler()->PushRecentEvent(&r);
  }
}

// A page builder that stays inside the web front's locks until it is let go.
struct HeldPage {
  std::mutex lock;
  std::condition_variable changed;
  bool entered = false;
  bool release = false;
};
HeldPage* held = nullptr;

PageDocument* HoldPage(WebGuiHandler* handler, HttpRequest*, SessionInfo*) {
  std::unique_lock<std::mutex> guard(held->lock);
  held->entered = true;
  held->changed.notify_all();
  held->changed.wait(guard, [] { return held->release; });
  PageDocument* doc = new PageDocument(handler->tempDir + "held.xml");
  doc->CreateRoot();
  return doc;
}

class TrayDrainTest : public views_test::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    FreshEventLog();
    RegisterEventPages();
    arrays_test::EmptyRings();
    RaidSystemTestAccess::SetGeneration(*RaidSystem::GetInstance(), 3);
    SetLocalTrayToken(kTrayToken);
  }
  void TearDown() override {
    SetLocalTrayToken("");
    ModelTest::TearDown();
  }
};

TEST_F(TrayDrainTest, AnswersWhileAPageIsBuilt) {
  EXPECT_EQ(HealthOf(*Poll(), "faileddisks"), "0");  // the frame is kept from here on
  // The tray's other requests stand for a page that takes long to build: they take the front's
  // way, under both of its locks.
  HeldPage page;
  held = &page;
  ASSERT_TRUE(RegisterPage(kCgiTray, HoldPage));
  std::thread builder([] {
    LoopbackClient client;
    auto request = TrayPoll();
    request->params.erase("queue");
    arrays_test::Handler()->Respond(&client, request.get());
  });
  {
    std::unique_lock<std::mutex> guard(page.lock);
    ASSERT_TRUE(page.changed.wait_for(guard, std::chrono::seconds(60), [&] { return page.entered; }));
  }
  // A record already in the ring (a posted one would wait for the dispatch lock the page holds).
  PushAlarm("Disk 3 failed while a page was built", false);
  // The poll answers while the page is still held (a generous bound: nothing here waits for time).
  auto poll = std::async(std::launch::async, [] { return Poll(); });
  const bool answered = poll.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  {
    std::lock_guard<std::mutex> guard(page.lock);
    page.release = true;
  }
  page.changed.notify_all();
  builder.join();
  RegisterPage(kCgiTray, ServeTray);
  held = nullptr;
  ASSERT_TRUE(answered) << "the tray poll waited for the page being built";
  auto doc = poll.get();
  EXPECT_EQ(EventTexts(*doc), std::vector<std::string>{"Disk 3 failed while a page was built"});
  EXPECT_EQ(HealthOf(*doc, "faileddisks"), "0");
}

// The drained page is the one the cgi front builds for the same request (the server time aside).
TEST_F(TrayDrainTest, SamePageAsTheFront) {
  auto text = [](bool drain) {
    PushAlarm("Disk 1 failed", false);
    LoopbackClient client;
    auto request = TrayPoll();
    request->path = "tray.cgi";
    PendingPage page;
    if (drain) {
      EXPECT_TRUE(arrays_test::Handler()->BuildTrayDrain(&client, request.get(), &page));
    } else {
      arrays_test::Handler()->BuildCgiPage(&client, request.get(), &page);
    }
    std::string xml = page.doc ? page.doc->Text() : std::string();
    const size_t from = xml.find("<servertime>");
    const size_t to = xml.find("</servertime>");
    if (from != std::string::npos && to != std::string::npos) xml.erase(from, to - from);
    return xml;
  };
  const std::string front = text(false);
  EXPECT_NE(front.find("Disk 1 failed"), std::string::npos) << front;
  EXPECT_NE(front.find("<health"), std::string::npos) << front;
  EXPECT_EQ(text(true), front);  // the frame built now
  EXPECT_EQ(text(true), front);  // the frame kept
}

TEST_F(TrayDrainTest, PollAfterADiskFailedShowsIt) {
  EXPECT_EQ(HealthOf(*Poll(), "faileddisks"), "0");
  RaidSystem* root = RaidSystem::GetInstance();
  ASSERT_GT(root->DiskCount(), 0);
  const uint32_t disk = root->GetDisk(0)->id;
  ASSERT_EQ(nvlsim_fail_disk(disk), 0) << nvlsim_last_error();
  // As the monitor posts the driver's event: the model learns of it, the record enters the ring.
  PushAlarm("Disk failed");
  auto doc = Poll();
  EXPECT_EQ(EventTexts(*doc), std::vector<std::string>{"Disk failed"});
  EXPECT_EQ(HealthOf(*doc, "faileddisks"), "1");
  const tinyxml2::XMLElement* health = doc->RootElement()->FirstChildElement("health");
  ASSERT_NE(health, nullptr);
  EXPECT_STREQ(health->Attribute("disks"), "failed");
  // Kept from then on: the next poll shows it too.
  EXPECT_EQ(HealthOf(*Poll(), "faileddisks"), "1");
  Reload();
}

// Polls from two threads, a device list built under the front's locks and events posted (each
// with its model refresh) all at once: every record reaches exactly one poll, none twice. Built with
// the sanitizers, this is the check that the drain shares nothing unguarded with the front.
TEST_F(TrayDrainTest, ConcurrentPollsTakeEveryRecordOnce) {
  constexpr int kEvents = 30;
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::vector<std::string> seen;
  auto poller = [&] {
    while (!stop.load()) {
      auto doc = Poll();
      std::vector<std::string> texts = EventTexts(*doc);
      std::lock_guard<std::mutex> guard(lock);
      seen.insert(seen.end(), texts.begin(), texts.end());
    }
  };
  std::thread pollA(poller), pollB(poller);
  std::thread pages([&] {
    while (!stop.load()) {
      LoopbackClient client;
      auto request = TrayPoll();
      request->params.erase("queue");
      request->params.erase("func");
      arrays_test::Handler()->Respond(&client, request.get());
      EXPECT_NE(client.Body().find("<disks"), std::string::npos);
    }
  });
  for (int i = 0; i < kEvents; ++i) {
    // The ring keeps 20 records: the poster waits while it is nearly full, so none is overwritten.
    EventRecord r;
    while (arrays_test::Handler()->GetRecentEvent(&r, 15)) std::this_thread::yield();
    PushAlarm(("event " + std::to_string(i)).c_str());
  }
  for (int wait = 0; wait < 6000; ++wait) {
    {
      std::lock_guard<std::mutex> guard(lock);
      if (seen.size() >= static_cast<size_t>(kEvents)) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop = true;
  pollA.join();
  pollB.join();
  pages.join();
  std::vector<std::string> expected;
  for (int i = 0; i < kEvents; ++i) expected.push_back("event " + std::to_string(i));
  std::sort(seen.begin(), seen.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen, expected);
}

}  // namespace

}  // namespace zb
