/*
 * Drives TrayCore with a hand-moved clock, a scripted server and a recording view, so that each
 * timer tick is exact and nothing waits. The fixture wires both fakes into the core; a test sets
 * the next reply, moves the clock or picks a menu item, then compares what the fakes recorded. The
 * order of the recorded calls matters, since the checks cover which request was posted second or
 * how the icon toggled. A last test checks the ring buffer on its own.
 */
#include "desktop/tray/tray_core.h"

#include <gtest/gtest.h>

#include <deque>

namespace zb::desktop {
namespace {

// Any description other than "info" gets type E, so it counts as critical. Texts go in unescaped
// and must hold no markup characters.
std::string EventsXml(const std::vector<std::pair<std::string, std::string>>& events) {
  std::string xml = "<nvl_keepwell_page><events>";
  for (const auto& [time, des] : events)
    xml += "<event><type>" + std::string(des == "info" ? "I" : "E") + "</type><time>" + time + "</time><des>" + des + "</des></event>";
  return xml + "</events></nvl_keepwell_page>";
}

class FakeTransport : public TrayTransport {
 public:
  bool running = true;
  std::string eventsReply = EventsXml({});
  std::string devicesReply = "<nvl_keepwell_page><nvl_raid/></nvl_keepwell_page>";
  Reply unplugReply{true, "", ""};
  std::vector<std::string> posted;
  std::string token;
  bool ServerRunning() override { return running; }
  std::string UnplugToken() override { return token; }
  Reply Post(const std::string& body) override {
    posted.push_back(body);
    // The body alone picks the reply: GetEvent means events, an empty body means the device list,
    // and whatever remains is taken as an unplug.
    if (body.find("GetEvent") != std::string::npos) return {true, eventsReply, ""};
    if (body.empty()) return {true, devicesReply, ""};
    return unplugReply;
  }
};

class FakeView : public TrayView {
 public:
  std::vector<std::string> notifications, messages, questions;
  std::vector<bool> attention;
  int opened = 0;
  bool quit = false;
  std::deque<bool> answers;
  std::vector<bool> critical;
  void ShowNotification(const std::string& text, bool isCritical) override {
    notifications.push_back(text);
    critical.push_back(isCritical);
  }
  void SetAttention(bool on) override { attention.push_back(on); }
  void OpenManagerPage() override { ++opened; }
  bool Confirm(const std::string& q) override {
    questions.push_back(q);
    // With no answer queued the question counts as cancelled, so a test that forgets to queue one
    // neither unplugs nor quits.
    bool a = answers.empty() ? false : answers.front();
    if (!answers.empty()) answers.pop_front();
    return a;
  }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void Quit() override { quit = true; }
};

struct TrayFixture : ::testing::Test {
  FakeTransport transport;
  FakeView view;
  TrayCore core{&transport, &view};
  int64_t now = 0;
  // Advance() takes the absolute time, not the step, so the fixture adds the steps up in now.
  void Run(int64_t ms) { now += ms; core.Advance(now); }
};

TEST_F(TrayFixture, EventsBeforeStartAreNeverShownNewOnesOnePerTickOldestFirst) {
  transport.eventsReply = EventsXml({{"2024/5/3 10:0:0", "old"}});
  core.Start(now);
  Run(2000);
  EXPECT_TRUE(view.notifications.empty());
  // A server below generation 3 answers with its whole log page, newest first.
  transport.eventsReply = EventsXml({{"2024/5/3 10:0:3", "c"}, {"2024/5/3 10:0:2", "b"},
                                     {"2024/5/3 10:0:1", "a"}, {"2024/5/3 10:0:0", "old"}});
  // The first of these ticks queues a, b and c and shows a; the next two show b and c without
  // asking the server, because the queue is not yet empty. Only the fourth asks again.
  Run(2000);
  Run(2000);
  Run(2000);
  Run(2000);  // the same page again: nothing repeats
  EXPECT_EQ(view.notifications, (std::vector<std::string>{"2024/5/3 10:0:1 a", "2024/5/3 10:0:2 b",
                                                          "2024/5/3 10:0:3 c"}));
  EXPECT_EQ(view.critical, (std::vector<bool>{true, true, true}));
  transport.eventsReply = EventsXml({{"2024/5/3 10:0:4", "info"}});
  Run(2000);
  EXPECT_EQ(view.critical.back(), false);
}

TEST_F(TrayFixture, FullRingKeepsNewestTwentyAndTextIsCut) {
  core.Start(now);
  std::vector<std::pair<std::string, std::string>> many;
  // The seconds run from 1 to 25 without padding, so a plain text comparison would put 10 before
  // 6; the order must come from the numbers.
  for (int i = 1; i <= 25; ++i) many.push_back({"2024/5/3 11:0:" + std::to_string(i), std::string(300, 'd')});
  transport.eventsReply = EventsXml(many);
  Run(2000);
  // Of 25 events the 20 slots keep numbers 6 to 25, and the same tick takes number 6 out to show
  // it, which leaves 19.
  EXPECT_EQ(core.PendingEvents(), 19u);
  ASSERT_EQ(view.notifications.size(), 1u);
  EXPECT_EQ(view.notifications[0].size(), 255u);
  EXPECT_EQ(view.notifications[0].substr(0, 16), "2024/5/3 11:0:6 ");
}

TEST_F(TrayFixture, BlinksUntilManagerOpenedAndStopsOnSteadyIcon) {
  core.Start(now);
  transport.eventsReply = EventsXml({{"2024/5/3 12:0:0", "Disk failed"}});
  Run(2000);
  EXPECT_TRUE(core.Blinking());
  // The icon holds still while the notification is fresh, then toggles every 500 ms.
  Run(2000);
  // The event is shown at 2000, so the blink ticks at 2500, 3000 and 3500 are held. At 4000 the
  // poll runs first and finds nothing new, which frees the blink tick of the same moment to turn
  // the icon on.
  EXPECT_EQ(view.attention, (std::vector<bool>{true}));
  Run(1000);
  EXPECT_EQ(view.attention, (std::vector<bool>{true, false, true}));
  EXPECT_TRUE(core.AttentionShown());
  core.OpenManager();
  EXPECT_EQ(view.opened, 1);
  // The icon was on at 5000, so the tick at 5500 turns it off, and there the requested stop takes
  // effect.
  Run(500);
  EXPECT_FALSE(core.Blinking());
  EXPECT_FALSE(core.AttentionShown());
  const size_t toggles = view.attention.size();
  Run(5000);
  EXPECT_EQ(view.attention.size(), toggles);
}

TEST_F(TrayFixture, NoServerMeansNoPollsAndOnlyOpenAndExit) {
  core.Start(now);
  transport.running = false;
  // Start() posts once without asking whether the server runs, so its request is cleared before
  // the count.
  transport.posted.clear();
  Run(10000);
  EXPECT_EQ(core.BuildMenu(), (std::vector<std::string>{"Open Manager", "Exit"}));
  EXPECT_TRUE(transport.posted.empty());
}

TEST_F(TrayFixture, UnplugConfirmsThenShowsServerText) {
  transport.devicesReply =
      "<nvl_keepwell_page><nvl_raid><disks><disk id=\"1-3\"><model>ST1000</model><location>1/3</location>"
      "<operation>Unplug</operation></disk></disks></nvl_raid></nvl_keepwell_page>";
  // The posts field counts the device list request of BuildMenu() too: 1 means the unplug was
  // declined, 2 means it was sent.
  struct Case { bool confirm; TrayTransport::Reply reply; std::vector<std::string> messages; size_t posts; };
  const Case cases[] = {
      {false, {true, "", ""}, {}, 1},
      {true, {true, "<nvl_keepwell_page><messages><message>Disk is in use</message></messages></nvl_keepwell_page>", ""},
       {"Disk is in use"}, 2},
      {true, {false, "", "Cannot connect to the server."}, {"Cannot connect to the server."}, 2},
  };
  for (const Case& c : cases) {
    transport.posted.clear();
    view.messages.clear();
    transport.unplugReply = c.reply;
    view.answers = {c.confirm};
    ASSERT_EQ(core.BuildMenu(), (std::vector<std::string>{"Open Manager", "Unplug 1/3 ST1000", "Exit"}));
    core.Choose(1);
    EXPECT_EQ(view.messages, c.messages);
    ASSERT_EQ(transport.posted.size(), c.posts);
    if (c.posts == 2) {
      EXPECT_EQ(transport.posted[1], "userid=&func=UnplugDisk&devid=1-3");
    }
  }
  // The token the transport reads goes with the unplug.
  transport.token = "0123456789abcdef0123456789abcdef";
  transport.posted.clear();
  // An answer with an empty body carries no message, so nothing would be shown; only the request
  // matters here.
  transport.unplugReply = {true, "", ""};
  view.answers = {true};
  core.BuildMenu();
  core.Choose(1);
  ASSERT_EQ(transport.posted.size(), 2u);
  EXPECT_EQ(transport.posted[1], "userid=&func=UnplugDisk&devid=1-3&token=0123456789abcdef0123456789abcdef");
}

TEST_F(TrayFixture, ExitAsksAndCancelKeepsRunning) {
  // The device list is empty, so Exit sits at index 1. The first answer cancels and the second
  // accepts.
  view.answers = {false, true};
  core.BuildMenu();
  core.Choose(1);
  EXPECT_FALSE(view.quit);
  core.BuildMenu();
  core.Choose(1);
  EXPECT_TRUE(view.quit);
  EXPECT_EQ(view.questions[0], TrayCore::kExitQuestion);
}

TEST(BoundedRingTest, WrapsAndKeepsNewest) {
  BoundedRing<int, 32> ring;
  // Forty pushes into 32 slots drop 0 to 7. Index 0 is then the oldest value, 8, and index 31 the
  // newest, 39; Pop() takes from the oldest end.
  for (int i = 0; i < 40; ++i) ring.Push(i);
  int v = -1;
  EXPECT_EQ(ring.Size(), 32u);
  EXPECT_TRUE(ring.Get(0, &v));
  EXPECT_EQ(v, 8);
  EXPECT_TRUE(ring.Get(31, &v));
  EXPECT_EQ(v, 39);
  EXPECT_FALSE(ring.Get(32, &v));
  EXPECT_TRUE(ring.Pop(&v));
  EXPECT_EQ(v, 8);
}

}  // namespace
}  // namespace zb::desktop
