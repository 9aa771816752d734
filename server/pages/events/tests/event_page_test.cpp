// The event page, the tray's routes and the event poll against the simulated machine, with event
// logs written line by line into the test's folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server/core/access/cgi_admission.h"
#include "server/core/access/user_record.h"
#include "server/core/runtime/data_paths.h"
#include "server/core/runtime/server_state.h"
#include "server/events/log/event_line.h"
#include "server/events/log/event_log.h"
#include "server/events/log/event_log_file.h"
#include "server/events/log/event_log_path.h"
#include "server/model/raid_system.h"
#include "server/pages/arrays/tests/arrays_test_support.h"
#include "server/pages/events/event_log_reader.h"
#include "server/pages/events/event_page.h"
#include "server/pages/events/poll_handlers.h"
#include "server/pages/events/tray_handler.h"
#include "server/views/tests/views_test_support.h"
#include "server/model/tests/raid_system_test_access.h"

namespace zb {

namespace {

using Doc = std::unique_ptr<PageDocument>;
using arrays_test::At;

// 2024/5/3 14:07:09 plus `second` seconds (within the same minute range for small numbers).
PackedTime TimeAt(int minute, int second) { return MakePackedTime({24, 5, 3, 14, minute, second}); }

// Returns the texts in document order, so a log listing comes newest first and a ring listing
// oldest first; the tests compare order as well as content. A page without an "events" element
// gives an empty list.
std::vector<std::string> Texts(const PageDocument* doc) {
  std::vector<std::string> out;
  const tinyxml2::XMLElement* events = At(doc, "events");
  for (const tinyxml2::XMLElement* e = events ? events->FirstChildElement("event") : nullptr; e;
       e = e->NextSiblingElement("event")) {
    out.push_back(views_test::ChildText(e, "des"));
  }
  return out;
}

// Every test starts from a fresh log, empty rings and generation 3, so ManageEvents answers with
// ShowEventPageV3 unless the test sets another generation.
class EventPageTest : public views_test::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    FreshEventLog();
    // The page finds its log through the same call, so lines written to this path are the ones
    // VisitEventsNewestFirst reads.
    ASSERT_TRUE(CurrentEventLogPath(&logPath));
    arrays_test::EmptyRings();
    RaidSystemTestAccess::SetGeneration(*RaidSystem::GetInstance(), 3);
  }
  void TearDown() override { DeleteEventLog(0); }

  // Appends events "e0", "e1", ... (oldest first), e<i> at minute 0 second i % 60 + minute i / 60.
  void WriteLog(int count) {
    // The last line appended is the newest, so record n of the page is e<count - 1 - n>: with 45
    // events, n = 30 is e14.
    EventLogFile log(logPath);
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(log.AppendLine(FormatEventLine('I', 1, TimeAt(i / 60, i % 60), "e" + std::to_string(i))), 0);
    }
  }
  // Goes through ManageEvents rather than a single builder, so the function, the right and the
  // choice by generation are covered too. By default the session holds every right bit. The
  // returned pointer owns the page; a temporary one lives to the end of its statement, long enough
  // for Texts to copy the strings.
  Doc Manage(const std::map<std::string, std::string>& params, uint32_t rights = 0xFFFFFFFFu) {
    auto request = arrays_test::Request(params);
    SessionInfo session = arrays_test::Session(rights);
    return Doc(ManageEvents(arrays_test::Handler(), request.get(), &session));
  }
  static void Push(char type, PackedTime time, const char* text, uint8_t driverType = 0) {
    EventRecord r;
    // Clears the bytes the test does not set, so the driver type below is the only non-zero event
    // data. A driver type of 1 is what the "alarm" filter lets through.
    std::memset(&r, 0, sizeof r);
    r.type = type;
    r.time = time;
    r.eventData[kEventDataTypeOffset] = driverType;
    std::snprintf(r.text, sizeof r.text, "%s", text);
    arrays_test::Handler()->PushRecentEvent(&r);
  }
  static void PushNote(PackedTime time, const char* text, uint8_t driverType = 0) {
    auto n = std::make_unique<NotificationRecord>();
    std::memset(n.get(), 0, sizeof *n);
    n->type = 'W';
    n->time = time;
    // Notifications keep the driver type in another field than recent events do, but at the same
    // offset; DrainRings tests both.
    n->reserved2[kEventDataTypeOffset] = driverType;
    std::snprintf(n->text, sizeof n->text, "%s", text);
    arrays_test::Handler()->PushNotification(n.get());
  }
  // Uses the conversion the page applies to each event, so a "time" made from an event's own time
  // compares equal to it and the strict "newer than" can be tested to the second.
  static std::string Seconds(PackedTime t) { return std::to_string(static_cast<long long>(PackedTimeToTime(&t))); }
  std::string logPath;
};

TEST_F(EventPageTest, PagesThirtyNewestFirstWithTail) {
  struct Case {
    int events;
    const char* page;
    std::string first;
    size_t listed;
    bool tail;
  };
  // With 61 events, page 1 covers n = 30 to 59, from e30 down to e1; n = 60 still exists, so there
  // is no tail. With 60 events the same page ends at e0 and the tail is set. The 20-digit number
  // is held at the 64-bit maximum, fails the range check and visits nothing, which leaves the tail
  // set; "abc" reads as page 0.
  const Case cases[] = {
      {45, "0", "e44", 30, false}, {45, "1", "e14", 15, true},  {60, "1", "e29", 30, true},
      {61, "1", "e30", 30, false}, {45, "-1", "", 0, true},      {45, "99999999999999999999", "", 0, true},
      {45, "abc", "e44", 30, false}, {0, "0", "", 0, true},
  };
  for (const Case& c : cases) {
    // AppendLine adds to what is there, so the lines of the previous case have to go first.
    DeleteEventLog(0);
    WriteLog(c.events);
    Doc doc = Manage({{"NextPageNum", c.page}});
    SCOPED_TRACE(std::to_string(c.events) + " events, page " + c.page);
    const std::vector<std::string> texts = Texts(doc.get());
    // Stops the test on a wrong count, since front() below needs at least one text.
    ASSERT_EQ(texts.size(), c.listed);
    if (c.listed > 0) {
      EXPECT_EQ(texts.front(), c.first);
    }
    const tinyxml2::XMLElement* events = At(doc.get(), "events");
    EXPECT_EQ(events->Attribute("tail") != nullptr, c.tail);
    // StartPage inserts these two before FinishPage adds the frame blocks, so their places do not
    // depend on the frame.
    EXPECT_EQ(views_test::ChildNames(doc->root)[0], "events");
    EXPECT_EQ(views_test::ChildNames(doc->root)[1], "servertime");
  }
  // 45 events, page 1: indices 30 to 44 counted from the newest, that is e14 down to e0.
  DeleteEventLog(0);
  WriteLog(45);
  Doc doc = Manage({{"NextPageNum", "1"}});
  EXPECT_EQ(Texts(doc.get()).back(), "e0");
  EXPECT_STREQ(At(doc.get(), "events")->Attribute("page"), "1");
  const tinyxml2::XMLElement* event = At(doc.get(), "events/event");
  EXPECT_EQ(views_test::ChildText(event, "type"), "I");
  EXPECT_EQ(views_test::ChildText(event, "time"), "2024/5/3 14:00:14");
}

// Log events are named e and ring events r, so the texts show which source answered.
TEST_F(EventPageTest, TimeModeUsesTheRingsOrTheLog) {
  WriteLog(10);  // e0..e9 at seconds 0..9
  const std::string t = Seconds(TimeAt(0, 7));
  // Both rings empty: nothing, even though the log holds newer events.
  EXPECT_TRUE(Texts(Manage({{"time", t}}).get()).empty());
  // The oldest ring record is not newer than t: the ring is scanned, oldest first, strictly newer.
  Push('I', TimeAt(0, 7), "r7");
  // Index 0 of the ring is its oldest record and alone decides the source: r7 is at t itself, so
  // the ring is taken to reach back far enough, and r7 is then left out as not newer.
  Push('W', TimeAt(0, 8), "r8");
  Push('E', TimeAt(0, 9), "r9");
  EXPECT_EQ(Texts(Manage({{"time", t}}).get()), (std::vector<std::string>{"r8", "r9"}));
  // Generation below 3 works the same on the recent-event ring.
  RaidSystemTestAccess::SetGeneration(*RaidSystem::GetInstance(), 2);
  EXPECT_EQ(Texts(Manage({{"time", t}}).get()), (std::vector<std::string>{"r8", "r9"}));
  RaidSystemTestAccess::SetGeneration(*RaidSystem::GetInstance(), 3);
  // An older t than the ring's oldest record: the ring may have lost events, the log lists them.
  EXPECT_EQ(Texts(Manage({{"time", Seconds(TimeAt(0, 6))}}).get()), (std::vector<std::string>{"e9", "e8", "e7"}));
  // 0 or text that is no number lists nothing and sets no attribute.
  for (const char* zero : {"0", "soon"}) {
    // The parameter is present, so the request stays in time mode even at 0 and does not fall back
    // to paging, which would have set "page".
    Doc doc = Manage({{"time", zero}});
    EXPECT_TRUE(Texts(doc.get()).empty());
    EXPECT_EQ(At(doc.get(), "events")->FirstAttribute(), nullptr);
  }
}

TEST_F(EventPageTest, QueueDrainsBothRingsAndAlarmKeepsDiskFailures) {
  constexpr const char* kToken = "the-tray-token";
  if (!arrays_test::Handler()->HasNotificationRing()) GTEST_SKIP() << "no notification ring";
  // Only the second record has driver type 1, so an alarm listing shows it alone while the plain
  // queue shows all three.
  Push('I', TimeAt(0, 1), "created");
  Push('E', TimeAt(0, 2), "disk failed", 1);
  PushNote(TimeAt(0, 3), "long note");
  // Only the tray's token takes the records out; without it (or with another) they are read.
  SetLocalTrayToken(kToken);
  // No token, a different one, and one that merely starts with the right token. The plain read
  // after each alarm read finds all three records, which shows that neither took anything out.
  for (const char* token : {"", "0123456789abcdef0123456789abcdef", "the-tray-token!"}) {
    std::map<std::string, std::string> params{{"func", "GetEvent"}, {"queue", "1"}, {"alarm", "1"}};
    if (*token != '\0') params["token"] = token;
    EXPECT_EQ(Texts(Manage(params).get()), std::vector<std::string>{"disk failed"}) << token;
    EXPECT_EQ(Texts(Manage({{"queue", "1"}}).get()), (std::vector<std::string>{"created", "disk failed", "long note"}));
  }
  Doc doc = Manage({{"func", "GetEvent"}, {"queue", "1"}, {"alarm", "1"}, {"token", kToken}});
  EXPECT_EQ(Texts(doc.get()), std::vector<std::string>{"disk failed"});
  EXPECT_EQ(At(doc.get(), "events")->FirstAttribute(), nullptr);
  // The alarm filter applies after a record is popped, so the request above also removed "created"
  // and "long note", though it listed neither.
  EXPECT_TRUE(Texts(Manage({{"queue", "1"}, {"alarm", "1"}, {"token", kToken}}).get()).empty());
  Push('I', TimeAt(0, 4), "a");
  PushNote(TimeAt(0, 5), "b");
  // The recent-event ring is listed in full before the notifications; the two are not merged by
  // time.
  EXPECT_EQ(Texts(Manage({{"queue", "1"}, {"token", kToken}}).get()), (std::vector<std::string>{"a", "b"}));
  SetLocalTrayToken("");
}

TEST_F(EventPageTest, ClearNeedsItsRight) {
  WriteLog(3);
  Doc refused = Manage({{"func", "ClearEvent"}}, ArrayRights);
  // A refused clear still builds the page, so the three events are listed beside the message.
  EXPECT_EQ(Texts(refused.get()).size(), 3u);
  EXPECT_EQ(arrays_test::Messages(refused.get()), std::vector<std::string>{"error: Insufficient privilege!"});
  Doc cleared = Manage({{"func", "ClearEvent"}}, ClearEventRight);
  // The log is cleared before the page is built, so the same answer already shows it empty.
  EXPECT_TRUE(Texts(cleared.get()).empty());
  EXPECT_TRUE(arrays_test::Messages(cleared.get()).empty());
  EXPECT_EQ(CountEventLines(), -1);
}

TEST_F(EventPageTest, HighBytesAndMarkupAreText) {
  EventLogFile log(logPath);
  // The hex escape ends at "<" because that is no hex digit; a letter from a to f there would
  // become part of it.
  ASSERT_EQ(log.AppendLine(FormatEventLine('W', 1, TimeAt(0, 1), "a\xE9<b>&")), 0);
  Doc doc = Manage({});
  EXPECT_EQ(Texts(doc.get()), std::vector<std::string>{"a*<b>&"});
}

TEST_F(EventPageTest, PollAnswersAndClearsTheNotice) {
  auto poll = [](const char* func) {
    // A null func sends no parameter at all, which takes the same path as an unknown name: the
    // notice is exchanged for 0 and returned.
    auto request = arrays_test::Request(func ? std::map<std::string, std::string>{{"func", func}}
                                             : std::map<std::string, std::string>{});
    Doc doc(AjaxGetEvent(arrays_test::Handler(), request.get(), nullptr));
    EXPECT_STREQ(doc->root->Attribute("title"), "Ajax Event");
    return views_test::ChildText(doc->root, "event_id");
  };
  EventsChanged = 1;
  EXPECT_EQ(poll(nullptr), "1");
  EXPECT_EQ(poll(nullptr), "0");
  EventsChanged = 2;
  // Its own name as func drops the notice unreported: the answer is 0 although 2 was waiting.
  EXPECT_EQ(poll("ajaxgetevent.cgi"), "0");
  EXPECT_EQ(EventsChanged.load(), 0);
  EventsChanged = 2;
  EXPECT_EQ(poll("anything"), "2");
}

// Pages that name the change number they were drawn with: each hears of every change since, however
// many other pages polled first, and no more once it is drawn again; the old notice stays for the
// pollers without a number. A logged event and a disk check's notice are changes.
TEST_F(EventPageTest, EveryPageHearsOfEveryChangeOnce) {
  auto poll = [](const std::string& change, std::string* now = nullptr) {
    auto request = arrays_test::Request({{"change", change}});
    Doc doc(AjaxGetEvent(arrays_test::Handler(), request.get(), nullptr));
    if (now != nullptr) *now = views_test::ChildText(doc->root, "change");
    return views_test::ChildText(doc->root, "event_id");
  };
  std::string drawn;
  // Polls only to learn the current change number; the answer itself does not matter.
  poll("0", &drawn);
  EventsChanged = 0;
  const struct {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; they return void, as
    // ASSERT_EQ requires.
    void (*change)();
  } changes[] = {
      {"an event logged", [] { ASSERT_EQ(LogEvent('W', "changed"), 0); }},
      {"a disk check's notice", [] { NoteEventsChanged(2); }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    // Three pages (tabs, sessions) drawn now hear nothing yet.
    std::string tabs[3] = {drawn, drawn, drawn};
    for (const std::string& tab : tabs) EXPECT_EQ(poll(tab), "0");
    c.change();
    std::string next;
    // The server keeps no record of who has polled: the answer is a comparison with the number
    // sent, so a page not yet drawn again hears 1 in the second round too.
    for (int round = 0; round < 2; ++round) {
      for (const std::string& tab : tabs) EXPECT_EQ(poll(tab, &next), "1") << "round " << round;
    }
    EXPECT_NE(next, drawn);
    for (std::string& tab : tabs) tab = next;  // drawn again
    for (const std::string& tab : tabs) EXPECT_EQ(poll(tab), "0");
    // The next change is measured from the number this one left behind.
    drawn = next;
  }
  EXPECT_EQ(EventsChanged.load(), 2) << "left for the pollers without a number";
}

TEST_F(EventPageTest, TrayRoutes) {
  SessionInfo session = arrays_test::Session(DeviceRights | ArrayRights);
  auto list = arrays_test::Request({});
  Doc devices(ServeTray(arrays_test::Handler(), list.get(), &session));
  ASSERT_NE(At(devices.get(), "nvl_raid/disks"), nullptr);
  ASSERT_NE(At(devices.get(), "nvl_raid/logicals"), nullptr);
  WriteLog(2);
  auto get = arrays_test::Request({{"func", "GetEvent"}});
  Doc events(ServeTray(arrays_test::Handler(), get.get(), &session));
  // Without "NextPageNum" or "time" the tray gets page 0 of the log, newest first.
  EXPECT_EQ(Texts(events.get()), (std::vector<std::string>{"e1", "e0"}));
}

TEST_F(EventPageTest, NoCheckRunningMeansNoCheckdisk) {
  auto request = arrays_test::Request({});
  Doc doc(AjaxCheckDiskTime(arrays_test::Handler(), request.get(), nullptr));
  // The title is set before any check of driver or model, so the document is well formed even when
  // it lists nothing.
  EXPECT_STREQ(doc->root->Attribute("title"), "Ajax Event");
  EXPECT_EQ(doc->root->FirstChildElement("checkdisk"), nullptr);
}

// Both functions work on their arguments alone, so no fixture is needed.
TEST(EventPageText, LeadingDecimalAndTimeText) {
  const std::pair<const char*, int64_t> cases[] = {
      {"42", 42},   {" -7x", -7},   {"+3", 3}, {"", 0}, {"x1", 0},
      {"99999999999999999999", INT64_MAX}, {"-99999999999999999999", INT64_MIN}, {"1717000000", 1717000000},
  };
  // The limit is tested before each multiplication: after 18 nines, another would pass the
  // maximum, so the value is held there and stays there for the 20th digit. Negative numbers are
  // built downwards, which lets them reach the minimum.
  for (const auto& [text, value] : cases) EXPECT_EQ(ParseLeadingDecimal(text), value) << text;
  // Month and day are written without a leading zero, while hour, minute and second take two
  // digits.
  EXPECT_EQ(EventTimeText(MakePackedTime({24, 5, 3, 14, 7, 9})), "2024/5/3 14:07:09");
}

}  // namespace

}  // namespace zb
