// The enclosure library's "Email Notify" property turned into events: the names of its newly set
// bits joined without separator, once, an information event when they clear, a reminder at most
// once a day while they stay; nothing for a zero value, and two tries when the library answers
// nothing. Runs the shipped enclosure script against the simulated enclosure processor.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "bayctl/bayctl.h"
#include "nvlio/nvlsim.h"
#include "server/events/translate/event_distribution.h"
#include "server/model/event_ring_posters.h"
#include "server/model/tests/array_ops_fixture.h"

namespace zb {

namespace {

const bool kEnvironment = model_test::RegisterFolderEnvironment();

int g_pauses = 0;
long long g_now = 0;
long long Now() { return g_now; }
void CountPause() { ++g_pauses; }
std::vector<EventRecord> g_ring;
void CaptureRing(EventRecord* record) { g_ring.push_back(*record); }

int Nvlsim(std::vector<const char*> args) {
  return nvlsim_device_command("enclosure-processor", args.data(), static_cast<int>(args.size()));
}

class EnclosureNotifyTest : public ops_test::OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    Load(ops_test::ScenarioFile("enclosure.json"));
    g_pauses = 0;
    g_now = 100000;
    g_ring.clear();
    ResetEnclosureNotifyState();
    SetEventRingPosters(CaptureRing, nullptr);
  }
  void TearDown() override {
    SetEventRingPosters(nullptr, nullptr);
    nvl_bayctl_deinit();
    OpsTest::TearDown();
  }
};

TEST_F(EnclosureNotifyTest, SetBitsBecomeOneWarning) {
  ASSERT_EQ(nvl_bayctl_init((std::string(ZB_SOURCE_DIR) + "/bayctl/samples/bayctl.conf").c_str()), 0);
  EventRecord e;
  EXPECT_EQ(PollEnclosureEmailNotify(CountPause), 0) << "value 0: no event";
  EXPECT_NE(ReadEvent(0, &e, 0), 0);
  ASSERT_EQ(Nvlsim({"set-fan", "0", "0", "800"}), 0);
  ASSERT_EQ(Nvlsim({"set-fan", "0", "2", "700"}), 0);
  EXPECT_EQ(PollEnclosureEmailNotify(CountPause), 1);
  EXPECT_EQ(PollEnclosureEmailNotify(CountPause), 0) << "the same faults again: nothing new";
  ASSERT_EQ(ReadEvent(0, &e, 0), 0);
  EXPECT_EQ(e.type, 'W');
  EXPECT_EQ(e.controller, 0);
  EXPECT_STREQ(e.text, "Fan 1 too slow. Fan 3 too slow. ");
  EXPECT_TRUE(g_ring.empty()) << "these events go to the log only";
  EXPECT_EQ(g_pauses, 0);
}

// One latched fault is logged once when it appears, once when it clears, and in between at most once
// a day, whatever the number of polls; a further fault that appears meanwhile is logged alone.
TEST_F(EnclosureNotifyTest, ALatchedFaultIsLoggedOnceWhenItAppearsAndClears) {
  ASSERT_EQ(nvl_bayctl_init((std::string(ZB_SOURCE_DIR) + "/bayctl/samples/bayctl.conf").c_str()), 0);
  const struct {
    const char* name;
    std::vector<const char*> sim;  // nvlsim command before the poll (empty: none)
    long long advance;             // seconds the clock moves before the poll
    std::string logged;            // "<type> <text>" of the events the poll logs, one per line
  } steps[] = {
      {"the fault appears", {"set-fault", "0", "0x80000000"}, 0, "W Enclosure processor fault. \n"},
      {"next poll", {}, 32, ""},
      {"many polls later, within the day", {}, 86000, ""},
      {"a fan fault joins", {"set-fan", "0", "1", "700"}, 32, "W Fan 2 too slow. \n"},
      {"a day after the last warning", {}, 86400, "W Fan 2 too slow. Enclosure processor fault. \n"},
      {"right after the reminder", {}, 32, ""},
      {"both clear", {"set-fault", "0", "0"}, 32, "I Enclosure fault cleared: Fan 2 too slow. Enclosure processor fault. \n"},
      {"cleared stays quiet", {}, 86400 * 2, ""},
  };
  int lines = CountEventLines() < 0 ? 0 : CountEventLines();
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // The fan runs well again before the latched faults are cleared (else it latches again at once).
    if (std::string(step.name) == "both clear") {
      ASSERT_EQ(Nvlsim({"set-fan", "0", "1", "5100"}), 0);
    }
    if (!step.sim.empty()) {
      ASSERT_EQ(Nvlsim(step.sim), 0);
    }
    g_now += step.advance;
    const int count = PollEnclosureEmailNotify(CountPause, Now);
    const int now = CountEventLines();
    std::string logged;
    for (int n = now - lines - 1; n >= 0; --n) {
      EventRecord e;
      ASSERT_EQ(ReadEvent(0, &e, n), 0);
      logged += std::string(1, e.type) + " " + e.text + "\n";
    }
    EXPECT_EQ(logged, step.logged);
    EXPECT_EQ(count, now - lines);
    lines = now;
  }
}

// A fault word the script could not read is no fault: nothing is logged for it.
TEST_F(EnclosureNotifyTest, AnUnreadFaultWordLogsNothing) {
  const std::string path = model_test::FolderEnvironment::Folder().Path() + "/unread.conf";
  std::ofstream(path, std::ios::binary) << ".prop Email Notify\n\ttype=2\n\tstring=Fan 1 too slow. ;Fan 2 too slow. \n"
                                           "\tread=@st[26]\n";
  ASSERT_EQ(nvl_bayctl_init(path.c_str()), 0);
  EXPECT_EQ(PollEnclosureEmailNotify(CountPause), 0);
  EventRecord e;
  EXPECT_NE(ReadEvent(0, &e, 0), 0) << e.text;
}

TEST_F(EnclosureNotifyTest, NoPropertiesTwice) {
  EXPECT_EQ(PollEnclosureEmailNotify(CountPause), 0);
  EXPECT_EQ(g_pauses, 2);
  EventRecord e;
  EXPECT_NE(ReadEvent(0, &e, 0), 0);
}

}  // namespace

}  // namespace zb
