// Slow devices behind a controller through a running zbnode: while the simulator holds the I2C
// bus of the front-panel LCD module or a controller's flash (NVLIO_SLOW_CALLS), an LCD firmware
// upload, a welcome screen, the settings page (which reads the LCD module's version) and a BIOS
// upload each answer, a command sent beside them is answered, each update's result still arrives
// (on the page or in the event log) once the device answers, and a SIGTERM ends the server while
// an update waits on the device.
//
// The device calls wait ten minutes unless the test ends them (NVLIO_SLOW_CALLS_END), which it
// does only after it has seen the answers it needs: a server that made a page, a command or its
// shutdown wait for the device could only answer after the test's bounds (one and two minutes,
// far above what a page or a shutdown takes even on a loaded machine). The outcome does not
// depend on the machine's speed.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <thread>

#include "tests/support/device_images.h"
#include "tests/support/stopwatch.h"
#include "tests/support/zbnode_machine.h"

namespace {

using Clock = std::chrono::steady_clock;
using zb::test::SecondsSince;

constexpr double kAnswerBound = 60.0;  // a page or a command, while the device holds its call
constexpr int kShutdownBoundMs = 120000; // SIGTERM to the end of the process, likewise

struct SlowCase {
  const char* name;
  const char* scenario;    // below the repository; empty: the built-in default
  const char* slowCalls;   // NVLIO_SLOW_CALLS
  const char* slowCall;    // the call whose wait shows that the request has reached the device
  const char* target;      // the request: a form post, or an upload when `upload` is set
  const char* body;        // the form's fields after the session id
  bool upload;             // `file` posted as field `field`
  const char* field;
  std::function<std::string()> file;
  const char* outcome;     // what the page or the event log shows at the end
  const char* started;     // the page's answer when the update outlasts its wait
};

// The case's name in failure messages.
void PrintTo(const SlowCase& c, std::ostream* out) { *out << c.name; }

// Every transaction with the LCD module (its write and read address bytes) waits ten minutes.
constexpr const char* kLcdHeld = "nvl_i2c_transaction@40.6c=600000,nvl_i2c_transaction@40.6d=600000";

std::string LcdPayload() { return std::string(20, 'z'); }

const SlowCase kCases[] = {
    {"LcdFirmware", "nvlio/scenarios/lcd-module.json", kLcdHeld, "nvl_i2c_transaction",
     "/0/setting.cgi?func=UpdateFW&funname=updatelcdfw&ControlId=0", "", true, "lcdfile",
     [] { return zb::test::LcdImageFile(LcdPayload()); }, "Firmware has been updated. It will take effect after reboot.",
     "The LCD firmware update has started; the event log will show its result."},
    {"WelcomeScreen", "nvlio/scenarios/lcd-module.json", kLcdHeld, "nvl_i2c_transaction",
     "/0/setting.cgi", "&func=UpdateMes&welmess=Slow&welmess2=bus", false, "", nullptr,
     "Screen message has been updated successfully.",
     "The screen message is being written; the event log will show its result."},
    {"SettingsPageVersion", "nvlio/scenarios/lcd-module.json", kLcdHeld, "nvl_i2c_transaction",
     "/0/setting.cgi", "", false, "", nullptr, "<version conid=\"0\">v2.1.7</version>", nullptr},
    {"ControllerBios", "", "nvl_load_bios=600000", "nvl_load_bios",
     "/0/devman.cgi?func=UpgradeFirmware&ControlId=controller_0", "", true, "ctlfile",
     [] { return zb::test::ControllerImage(2, 3000); }, "BIOS has been updated. It will take effect after reboot.",
     "The BIOS update has started; the event log will show its result."},
};

class DeviceJobsE2e : public zb::test::ZbnodeMachineTest, public ::testing::WithParamInterface<SlowCase> {
 protected:
  void SetUp() override {
    ZbnodeMachineTest::SetUp();
    const SlowCase& c = GetParam();
    if (*c.scenario != '\0') UseScenario(zb::test::RepoPath(c.scenario));
    AddEnvironment("NVLZB_LCD_WAIT_MS=0");
    AddEnvironment(std::string("NVLIO_SLOW_CALLS=") + c.slowCalls);
    AddEnvironment("NVLIO_SLOW_CALLS_END=" + folder.Sub("device-answers"));
    ASSERT_TRUE(StartMachine());
  }

  std::string Send(const SlowCase& c) {
    if (c.upload) return Upload(std::string(c.target) + "&userid=" + sid_, c.field, "image.bin", c.file(), 120000).body;
    return Post(c.target, "userid=" + sid_ + c.body, "", 120000).body;
  }

  // From now on the device answers at once (the call waiting now ends too).
  void LetTheDeviceAnswer() { EXPECT_TRUE(folder.WriteFile(folder.Sub("device-answers"), "")); }

  std::string EventPage() { return Post("/0/event.cgi", "userid=" + sid_ + "&NextPageNum=0").body; }
};

TEST_P(DeviceJobsE2e, ASlowDeviceHoldsNoPageNorCommandAndItsResultArrives) {
  const SlowCase& c = GetParam();
  std::promise<std::string> answered;
  std::future<std::string> answer = answered.get_future();
  std::thread request([&] { answered.set_value(Send(c)); });
  if (!WaitForSlowCall(c.slowCall)) {
    LetTheDeviceAnswer();
    request.join();
    FAIL() << "the request never reached the device: " << server_.Output() << server_.ErrorOutput();
  }

  // The device holds its call: the command and the page answer all the same.
  const Clock::time_point start = Clock::now();
  const zb::test::HttpResponse arrays =
      Post("/0/cli.cgi", "userid=" + sid_ + "&func=Sendcmd&cmd=query%20arrays", "", 120000);
  const double commandSeconds = SecondsSince(start);
  const bool pageAnswered =
      answer.wait_for(std::chrono::duration<double>(kAnswerBound)) == std::future_status::ready;
  LetTheDeviceAnswer();
  request.join();
  EXPECT_TRUE(arrays.ok);
  EXPECT_LT(commandSeconds, kAnswerBound) << "a command beside the update waited for the device";
  EXPECT_TRUE(pageAnswered) << "the page waited for the device";

  const std::string page = answer.get();
  if (c.started != nullptr) {
    EXPECT_TRUE(zb::test::UpdateEndedWith(page, "info", c.outcome, c.started, [&] { return EventPage(); })) << page;
  } else {
    // The version read outlasts the page's wait: it shows on a later visit.
    EXPECT_TRUE(zb::test::WaitForPageText([&] { return Send(c); }, c.outcome, 120000));
  }
}

TEST_P(DeviceJobsE2e, ShutdownEndsWhileAnUpdateWaitsOnTheDevice) {
  const SlowCase& c = GetParam();
  std::thread request([&] { (void)Send(c); });
  if (!WaitForSlowCall(c.slowCall)) {
    LetTheDeviceAnswer();
    request.join();
    FAIL() << "the request never reached the device: " << server_.Output() << server_.ErrorOutput();
  }
  server_.Signal(SIGTERM);
  EXPECT_TRUE(server_.Wait(kShutdownBoundMs)) << "the shutdown waited for the device";
  LetTheDeviceAnswer();
  request.join();
}

INSTANTIATE_TEST_SUITE_P(SlowDevices, DeviceJobsE2e, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SlowCase>& info) { return std::string(info.param.name); });

}  // namespace
