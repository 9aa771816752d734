// Result texts and posted events against a real event log in the test's temporary folder, the
// web GUI's rings through registered posters, and the model's event hook.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "nvlio/nvlsim.h"
#include "server/core/runtime/data_paths.h"
#include "server/core/runtime/driver_table.h"
#include "server/core/runtime/server_settings.h"
#include "server/core/runtime/server_state.h"
#include "server/events/log/event_log.h"
#include "server/events/log/event_record.h"
#include "server/model/device_api.h"
#include "server/model/event_ring_posters.h"
#include "server/model/operation_results.h"
#include "server/model/raid_system.h"
#include "server/views/tests/views_test_support.h"
#include "server/model/tests/raid_system_test_access.h"

namespace zb {

namespace {

// The ring posters are plain functions with no context argument, so what they receive is kept in
// these two globals. SetUp empties both, which lets a test count the records from zero.
std::vector<EventRecord> ringEvents;
std::vector<NotificationRecord> ringNotices;

void RecordEvent(EventRecord* record) { ringEvents.push_back(*record); }
void RecordNotice(NotificationRecord* record) { ringNotices.push_back(*record); }

// Turns a variable argument list into the va_list that FormatResultText takes, so the tests can
// call it like printf.
void SetResult(RaidSystem* root, const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatResultText(root, format, args);
  va_end(args);
}

class OperationResults : public views_test::ModelTest {
 protected:
  // The base class comes first because it opens the device and has the model ready. The event log
  // is then emptied, so a record read back in a test is one the test itself posted.
  void SetUp() override {
    ModelTest::SetUp();
    FreshEventLog();
    ringEvents.clear();
    ringNotices.clear();
    SetEventRingPosters(RecordEvent, RecordNotice);
  }
  // The posters, the web server pointer and the driver name are process-wide and would otherwise
  // leak into the next test. Setting the driver again undoes the name that the unwritable-log test
  // puts in.
  void TearDown() override {
    SetEventRingPosters(nullptr, nullptr);
    ServerState.webServer.store(nullptr);
    SetServerDriver("nvliop", 0);
  }
  // Stands for the running web server; never dereferenced by the code under test.
  static void PretendWebServerRuns() { ServerState.webServer.store(reinterpret_cast<WebServer*>(&ringEvents)); }
};

}  // namespace

// Posts the same 600 characters both ways and reads each back at index 0. The event keeps the
// first 511 characters, the notification all 600.
TEST_F(OperationResults, EventTextIsCutTo511InTheLogAndNotificationKeepsItWhole) {
  const std::string text(600, 'a');
  ASSERT_EQ(PostEventRecord(2, 'E', text.c_str()), 0);
  EventRecord event;
  ASSERT_EQ(ReadEvent(0, &event, 0), 0);
  EXPECT_EQ(event.type, 'E');
  EXPECT_EQ(event.controller, 2);
  EXPECT_EQ(std::string(event.text), std::string(511, 'a'));

  ASSERT_EQ(PostNotificationRecord(1, 'I', text.c_str()), 0);
  NotificationRecord notice;
  ASSERT_EQ(ReadNotification(0, &notice, 0), 0);
  EXPECT_EQ(notice.type, 'I');
  EXPECT_EQ(std::string(notice.text), text);
}

// The web server pointer decides whether the rings are fed: the first post, made while it is null,
// reaches the log but no ring.
TEST_F(OperationResults, EventsReachTheRingsOnlyWhileTheWebGuiRuns) {
  ASSERT_EQ(PostEventRecord(0, 'I', "before the web server"), 0);
  EXPECT_TRUE(ringEvents.empty());
  PretendWebServerRuns();
  ASSERT_EQ(PostEventRecord(1, 'W', "while it runs"), 0);
  ASSERT_EQ(PostNotificationRecord(1, 'I', "a long one"), 0);
  // Still one event after an event and a notification were posted: the notification goes to the
  // notice ring and does not appear in the event ring as well.
  ASSERT_EQ(ringEvents.size(), 1u);
  EXPECT_EQ(ringEvents[0].type, 'W');
  EXPECT_EQ(ringEvents[0].controller, 1);
  EXPECT_EQ(ringEvents[0].flags, 0);
  EXPECT_STREQ(ringEvents[0].text, "while it runs");
  ASSERT_EQ(ringNotices.size(), 1u);
  // The length counts 69 more than the text: "a long one" has 10 characters, so 79 is expected.
  EXPECT_EQ(ringNotices[0].length, std::strlen("a long one") + 69);
  EXPECT_EQ(ringNotices[0].terminator, 0);
  // Both also went into the log, newest first.
  EventRecord newest;
  // Index 0 is the newest entry. The notification was posted last, and its text is found here
  // through the event reader too.
  ASSERT_EQ(ReadEvent(0, &newest, 0), 0);
  EXPECT_STREQ(newest.text, "a long one");
}

// A failed log write must not swallow the event: the post returns -1, prints the text on the
// console and still hands the record to the ring.
TEST_F(OperationResults, AnEventThatCannotBeWrittenIsReportedAndStillShown) {
  PretendWebServerRuns();
  SetServerDriver("../elsewhere", 0);  // no plain file name: the log refuses it
  // Capture wraps just the one call, so the console text searched below can only come from this
  // post.
  testing::internal::CaptureStdout();
  const int result = PostEventRecord(1, 'E', "disk lost");
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, -1);
  EXPECT_NE(console.find("disk lost"), std::string::npos) << console;
  ASSERT_EQ(ringEvents.size(), 1u);
  EXPECT_STREQ(ringEvents[0].text, "disk lost");
}

TEST_F(OperationResults, ResultTextFormatting) {
  RaidSystem* root = RaidSystem::GetInstance();
  SetResult(root, "Array '%s' has been deleted successfully.", "R1");
  EXPECT_EQ(root->GetResultText(), "Array 'R1' has been deleted successfully.");
  // An empty format must replace the text of the call before it, not leave it standing.
  SetResult(root, "");
  EXPECT_EQ(root->GetResultText(), "");
  // Of 5000 characters exactly kMaxResultText remain, so a long text is cut and not refused.
  SetResult(root, "%s", std::string(5000, 'x').c_str());
  EXPECT_EQ(root->GetResultText().size(), kMaxResultText);
}

TEST_F(OperationResults, SystemConfigTexts) {
  RaidSystem* root = RaidSystem::GetInstance();
  EXPECT_FALSE(SetSystemConfigOf(root, nullptr));
  EXPECT_EQ(root->GetResultText(), "Failed to set system configuration.");
  ServerSettings settings;
  std::memset(&settings, 0, sizeof settings);
  settings.mask = kSettingsTempThreshold;
  settings.tempThreshold = 130;
  // Either outcome is accepted here. What is checked is that the text matches the returned value,
  // so the test does not depend on whether the setting can be stored.
  const bool ok = SetSystemConfigOf(root, &settings);
  EXPECT_EQ(root->GetResultText(), ok ? "System configuration changed, but it will not take effect until you restart "
                                      "its Web RAID Management Service."
                                    : "Failed to set system configuration.");
  ServerSettings read;
  std::memset(&read, 0, sizeof read);
  // A marker text shows that reading the configuration leaves the last result alone, while setting
  // it writes a new one.
  RaidSystemTestAccess::SetResultMessage(*root, "kept");
  EXPECT_TRUE(GetSystemConfigOf(root, &read));
  EXPECT_EQ(root->GetResultText(), "kept");
}

// Row 5 of the driver table plays a second driver with ports 8100, 8102 and 8101. A web port equal
// to any of the three conflicts, also when it matches the other driver's event port, as the case
// with 8101 shows.
TEST_F(OperationResults, APortOfAnotherDriversServerIsRefused) {
  RaidSystem* root = RaidSystem::GetInstance();
  const DriverRecord saved = DriverTable[5];
  DriverRecord& other = DriverTable[5];
  std::memset(&other, 0, sizeof other);
  other.flags = DRIVER_FLAG_PRESENT;
  std::strcpy(other.driverName, "zbsas");
  other.systemPort = 8100;
  other.currentSystemPort = 8102;
  other.eventPort = 8101;
  char own[36];
  // The last case puts this server's own driver name into row 5, where the same port 8100 must
  // then raise no conflict.
  CopyDriverName(own);
  struct Case {
    uint32_t mask;
    int web, event;
    const char* name;  // driver of the other row
    bool conflict;
  };
  const Case cases[] = {
      {kSettingsWebPort, 8100, 0, "zbsas", true},      {kSettingsWebPort, 8102, 0, "zbsas", true},
      {kSettingsEventPort, 0, 8101, "zbsas", true},    {kSettingsWebPort, 8101, 0, "zbsas", true},
      {kSettingsRemoteAccess, 8100, 0, "zbsas", false},  // the port is not stored
      {kSettingsWebPort, 8100, 0, own, false},         // the same driver's own row
  };
  for (const Case& c : cases) {
    std::snprintf(other.driverName, sizeof other.driverName, "%s", c.name);
    ServerSettings settings;
    std::memset(&settings, 0, sizeof settings);
    settings.mask = c.mask;
    settings.webPort = static_cast<uint16_t>(c.web);
    settings.eventPort = static_cast<uint16_t>(c.event);
    // Cleared for each case, so that a conflict text left by the case before cannot be mistaken
    // for this one's.
    RaidSystemTestAccess::SetResultMessage(*root, "");
    const bool ok = SetSystemConfigOf(root, &settings);
    if (c.conflict) {
      EXPECT_FALSE(ok) << c.web << " " << c.event;
      EXPECT_EQ(root->GetResultText(), "Port number conflicts with another NVL Driver's.");
    } else {
      // Only the conflict text is ruled out. The call may still fail for another reason, so its
      // return value is not checked.
      EXPECT_NE(root->GetResultText(), "Port number conflicts with another NVL Driver's.") << c.web << " " << c.name;
    }
  }
  // The table is shared by the whole process. The checks above are EXPECTs, which do not leave the
  // function, so a failed one still gets here.
  DriverTable[5] = saved;
}

TEST_F(OperationResults, ClearEventLog) {
  RaidSystem* root = RaidSystem::GetInstance();
  ASSERT_EQ(PostEventRecord(0, 'I', "to be cleared"), 0);
  // The marker proves that clearing the log sets no result text of its own.
  RaidSystemTestAccess::SetResultMessage(*root, "unchanged");
  EXPECT_EQ(ClearEventLogOf(root), 0);
  EXPECT_EQ(root->GetResultText(), "unchanged");
  EventRecord event;
  EXPECT_NE(ReadEvent(0, &event, 0), 0);
  EXPECT_EQ(ClearEventLogOf(root), 0);  // no log at all is no failure
}

// ---------------------------------------------------------------------------------------------
// The event hook: a rescan only for flagged events of a controller whose product name holds "4682".

namespace {

// The product name holds "4682" while the model name does not. The stream is a temporary, closed
// at the end of its statement, so the file is complete before the path is returned.
std::string RescanScenario() {
  const std::string path = views_test::ModelTest::Folder() + "/rescan-4682.json";
  std::ofstream(path) << R"({"clock": "manual", "drivers": [{"name": "nvliop", "version": "0x02010000",
    "controllers": [{"scsi_port": 0, "model": "ZephonBay 5805A", "product": "ZephonBay 4682 Test", "channels": 2,
      "disks": [{"channel": 0, "model": "ZB-HD500S", "serial": "ZR000001", "capacity_gb": 500}]}]}]})";
  return path;
}

// Whether the hook rescanned: one failure of the driver's rescan is armed first; a rescan in the
// hook uses it up, so a rescan afterwards succeeds.
bool HookRescans(uint8_t flags, uint8_t controller) {
  EXPECT_EQ(nvlsim_fail_call("nvl_rescan_devices", 1), 0) << nvlsim_last_error();
  EventRecord record;
  std::memset(&record, 0, sizeof record);
  record.type = 'I';
  record.flags = flags;
  record.controller = controller;
  HandleEventRecord(RaidSystem::GetInstance(), &record);
  // If the hook rescanned, it spent the armed failure and this call succeeds, giving true. If it
  // did not, this call meets the failure and the result is false.
  const bool rescanned = DeviceApi::RescanDevices(0) == 0;
  nvlsim_fail_call("nvl_rescan_devices", 0);
  return rescanned;
}

class EventHook4682 : public views_test::ModelTest {
 protected:
  // The static string is built once and keeps the returned pointer valid. The unchanged path also
  // lets SetUp recognise the scenario and reuse the machine.
  const char* Scenario() const override {
    static const std::string path = RescanScenario();
    return path.c_str();
  }
};

class EventHookOther : public views_test::ModelTest {};

}  // namespace

TEST_F(EventHook4682, FlaggedEventRescans) {
  // Controller numbers in records start at 1 here, with 0 meaning none. The scenario has one
  // controller, so 5 finds nothing.
  EXPECT_TRUE(HookRescans(kEventRescanHint, 1));
  EXPECT_FALSE(HookRescans(0, 1));                 // no flag: refresh only
  EXPECT_FALSE(HookRescans(kEventRescanHint, 0));  // no controller: refresh only
  EXPECT_FALSE(HookRescans(kEventRescanHint, 5));  // controller information fails: refresh only
  RaidSystem* root = RaidSystem::GetInstance();
  EXPECT_FALSE(root->ArrayCacheReset());
  EXPECT_FALSE(root->DiskCacheReset());
  EXPECT_EQ(root->DiskCount(), 1);
}

TEST_F(EventHookOther, OtherControllersOnlyRefresh) {
  EXPECT_FALSE(HookRescans(kEventRescanHint, 1));
  // With every flag bit set the rescan hint is set too, so it is the product name that holds the
  // rescan back.
  EXPECT_FALSE(HookRescans(0xFF, 1));
}

}  // namespace zb
