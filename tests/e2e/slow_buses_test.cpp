// Devices on a controller's I2C bus that do not answer, through a running zbnode: while the
// simulator makes one device on the bus wait ten minutes before each transaction (NVLIO_SLOW_CALLS)
// the server still starts, the pages that show those devices (the settings page with its device
// tree: back-plane board, enclosure processor registers, enclosure boards) and the actions that
// write to them (the enclosure alarm, the audible alarm command) answer, and a command sent beside
// them is answered. A page shows no value for a device that has not answered yet, and a later
// visit does not queue another read behind the one still waiting. On buses that answer, the page
// shows what the devices report.
//
// Nothing here depends on machine speed: every slow transaction lasts ten minutes, the bound of each
// step is one minute, so each answer within the bound came while the device was still being waited
// for (the simulator's "nvlsim: nvl_i2c_transaction waits" line shows the wait had begun). A server
// that talks with the devices under the web front's locks, or before it opens its port, misses the
// bound.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "tests/support/device_images.h"
#include "tests/support/stopwatch.h"
#include "tests/support/zbnode_machine.h"

namespace {

using Clock = std::chrono::steady_clock;
using zb::test::SecondsSince;

constexpr double kBound = 60.0;       // a start, a page or a command; the slow calls take 600 s
constexpr int kClientWaitMs = 120000;  // long enough to measure a page that misses the bound

struct SlowBusCase {
  const char* name;
  const char* scenario;   // below the repository; empty: the built-in default
  const char* slowCalls;  // NVLIO_SLOW_CALLS
  const char* target;     // the request
  const char* body;       // the form's fields after the session id
  const char* shown;      // in the answer
  const char* notShown;   // not in the answer: a value of the device still waited for
};

void PrintTo(const SlowBusCase& c, std::ostream* out) { *out << c.name; }

const SlowBusCase kCases[] = {
    // The back-plane board (bus 0x40, address 0x46) of the settings page's controller.
    {"BackPlaneBoard", "nvlio/scenarios/backplane.json", "nvl_i2c_transaction@40.8c=600000", "/0/setting.cgi", "",
     "<back_info/>", "fancount"},
    // The enclosure processors' firmware version and alarm registers (bus 0, address 4).
    {"EnclosureProcessorRegisters", "nvlio/scenarios/enclosures.json", "nvl_i2c_transaction@00.04=600000",
     "/0/setting.cgi", "", "<productId>ZephonBay</productId>", "Fmwversion"},
    // The VZ518 and ZephonBay boards (bus 6, address 0xF0), which the start evaluates too.
    {"EnclosureBoards", "nvlio/scenarios/enclosures.json", "nvl_i2c_transaction@06.f0=600000", "/0/setting.cgi",
     "", "<productId>VZ518</productId>", "Fan #1"},
    // The enclosure processor's alarm written from the device page.
    {"EnclosureAlarm", "nvlio/scenarios/enclosure.json", "nvl_i2c_transaction@00.04=600000", "/0/devman.cgi",
     "&func=setvz2960&ControlId=ctl_0&EnclosureId=0&alarm=1",
     "The alarm setting is being sent to the enclosure; the event log will show its result.",
     "Alarm has been set successfully."},
    // The adapters' audible alarm (bus 2, address 2), which the start writes too.
    {"AudibleAlarm", "", "nvl_i2c_transaction@02.02=600000", "/0/cli.cgi", "&func=Sendcmd&cmd=set%20AA=n", "",
     nullptr},
};

class SlowBusesE2e : public zb::test::ZbnodeMachineTest, public ::testing::WithParamInterface<SlowBusCase> {
 protected:
  void SetUp() override {
    ZbnodeMachineTest::SetUp();
    const SlowBusCase& c = GetParam();
    if (*c.scenario != '\0') UseScenario(zb::test::RepoPath(c.scenario));
    AddEnvironment(std::string("NVLIO_SLOW_CALLS=") + c.slowCalls);
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(StartMachine());
    EXPECT_LT(SecondsSince(start), kBound) << "the start waited for the bus";
  }

  zb::test::HttpResponse Send(const SlowBusCase& c) {
    return Post(c.target, "userid=" + sid_ + c.body, "", kClientWaitMs);
  }
};

TEST_P(SlowBusesE2e, ADeviceThatDoesNotAnswerHoldsNoPageNorCommand) {
  const SlowBusCase& c = GetParam();
  zb::test::HttpResponse answer;
  double answerSeconds = 0;
  std::thread request([&] {
    const Clock::time_point start = Clock::now();
    answer = Send(c);
    answerSeconds = SecondsSince(start);
  });
  const bool waiting = WaitForSlowCall();
  const Clock::time_point start = Clock::now();
  const zb::test::HttpResponse arrays =
      Post("/0/cli.cgi", "userid=" + sid_ + "&func=Sendcmd&cmd=query%20arrays", "", kClientWaitMs);
  const double commandSeconds = SecondsSince(start);
  request.join();
  ASSERT_TRUE(waiting) << server_.Output() << server_.ErrorOutput();
  EXPECT_TRUE(arrays.ok);
  EXPECT_LT(commandSeconds, kBound) << "a command beside the request waited for the bus";
  EXPECT_TRUE(answer.ok);
  EXPECT_LT(answerSeconds, kBound) << "the request waited for the bus";
  EXPECT_NE(answer.body.find(c.shown), std::string::npos) << answer.body;
  if (c.notShown != nullptr) {
    EXPECT_EQ(answer.body.find(c.notShown), std::string::npos) << answer.body;
  }

  // Again: the read still waiting is not queued twice, and the page does not wait for it.
  const Clock::time_point again = Clock::now();
  const zb::test::HttpResponse second = Send(c);
  EXPECT_TRUE(second.ok);
  EXPECT_LT(SecondsSince(again), kBound);
  if (c.notShown != nullptr) {
    EXPECT_EQ(second.body.find(c.notShown), std::string::npos) << second.body;
  }
}

// On buses that answer, the settings page shows what the devices report (read afresh within the
// page's second; visited until they show, so that a loaded machine only takes longer).
class FastBusesE2e : public zb::test::ZbnodeMachineTest {};

TEST_F(FastBusesE2e, TheSettingsPageShowsWhatTheDevicesReport) {
  const struct {
    const char* scenario;
    const char* shown;
  } rows[] = {
      {"nvlio/scenarios/enclosures.json", "<Fmwversion>v2.1.0.7</Fmwversion>"},
      {"nvlio/scenarios/enclosures.json", "<name>Fan #1</name>"},
      {"nvlio/scenarios/enclosures.json", "<value>42.5</value>"},
      {"nvlio/scenarios/backplane.json", "<fancount>3</fancount>"},
  };
  std::string started;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.shown);
    if (started != row.scenario) {
      if (!started.empty()) {
        ASSERT_TRUE(StopServer());
      }
      env_ = folder.Environment();
      UseScenario(zb::test::RepoPath(row.scenario));
      ASSERT_TRUE(StartMachine());
      started = row.scenario;
    }
    std::string page;
    EXPECT_TRUE(zb::test::WaitForPageText([&] { return page = Post("/0/setting.cgi", "userid=" + sid_).body; },
                                          row.shown, 60000))
        << page;
  }
}

INSTANTIATE_TEST_SUITE_P(SlowBuses, SlowBusesE2e, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SlowBusCase>& info) { return std::string(info.param.name); });

}  // namespace
