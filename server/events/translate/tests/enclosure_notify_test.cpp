// The enclosure library's "Email Notify" property turned into warning events: the names of its set
// bits joined without separator, nothing for a zero value, and two tries when the library answers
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

namespace {

const bool kEnvironment = model_test::RegisterFolderEnvironment();

int g_pauses = 0;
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
    g_ring.clear();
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
  ASSERT_EQ(ReadEvent(0, &e, 0), 0);
  EXPECT_EQ(e.type, 'W');
  EXPECT_EQ(e.controller, 0);
  EXPECT_STREQ(e.text, "Fan 1 too slow. Fan 3 too slow. ");
  EXPECT_TRUE(g_ring.empty()) << "these events go to the log only";
  EXPECT_EQ(g_pauses, 0);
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
