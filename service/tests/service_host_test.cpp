// The service in-process with driver records put in by the test: which record gets the server,
// and the service that finds no controller.
#include "service/service_host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "service/tests/service_test_support.h"
#include "tests/support/temp_folder.h"

namespace zb::service {
namespace {

using test::MakeRecord;

// A test hands Config its driver and standby records, runs the host with a callback that decides
// when to stop, and then judges the exit code. Most of the rest is read afterwards from two
// traces: the start lines in log_ and the status messages queued in the manager's socket.
class ServiceHostTest : public zb::test::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    log_ = folder.Sub("servers.log");
    // Set before the host launches anything. Config gives the same path to StandInStartWait, so
    // both sides must agree on it.
    setenv("FAKE_SERVER_LOG", log_.c_str(), 1);
  }
  void TearDown() override { unsetenv("FAKE_SERVER_LOG"); }

  ServiceConfig Config(std::vector<DriverRecord> drivers, std::vector<DriverRecord> standby) {
    ServiceConfig c;
    c.logDir = folder.ProgramDir();
    c.launch.serverPath = test::FakeServerPath();
    c.launch.startWaitMs = 100;
    // This wait ignores the time it is given and goes by the log, so startWaitMs does not decide
    // whether a start succeeded. It still counts in the start time-out the host reports.
    c.launch.waitStartExit = test::StandInStartWait(log_);
    // The fourth value, 0, is the one that comes back as the sixth field of the server's log line.
    c.launch.readOptions = [] { return ConnectionOptions{1, 1, 1, 0, 1}; };
    c.control.path = folder.RunDir() + "/nvlzbsvcpipe";
    // The records are captured by value because the host calls this after Config has returned. At
    // most n are copied, but the full number is returned: with 2 records and n = 1, one is copied
    // and the answer is 2.
    c.fillDrivers = [drivers](DriverRecord* r, int n) {
      for (size_t i = 0; i < drivers.size() && static_cast<int>(i) < n; ++i) r[i] = drivers[i];
      return static_cast<int>(drivers.size());
    };
    c.fillStandby = [standby](DriverRecord* r, int n) {
      for (size_t i = 0; i < standby.size() && static_cast<int>(i) < n; ++i) r[i] = standby[i];
      return static_cast<int>(standby.size());
    };
    // Short pauses keep the restart tests quick: 50 ms, then 100, then the cap of 200. The fourth
    // end within the window uses up the budget.
    c.restart.firstPause = std::chrono::milliseconds(50);
    c.restart.longestPause = std::chrono::milliseconds(200);
    c.restart.budget = 4;
    c.restart.window = std::chrono::seconds(60);
    return c;
  }

  // Runs the service until a server has been logged (or 10 s), then stops it. The exit code.
  int RunUntilServer(ServiceHost& host) {
    // The callback's true is the stop request. It ignores the wait offered by the host and blocks
    // in Eventually until the log has a line.
    return host.RunService([&](int) { return test::Eventually([&] { return !test::ReadServerLog(log_).empty(); }); });
  }

  std::string log_;
};

TEST_F(ServiceHostTest, ServerIsStartedForTheFirstRecordWhoseStartIsOn) {
  test::FakeServiceManager manager(folder.Sub("notify"));
  ServiceNotifier notifier(manager.Path());
  ServiceHost host(Config({MakeRecord("nvliop", 0, DRIVER_FLAG_NO_START), MakeRecord("zbsas", 1)}, {}), notifier);
  EXPECT_EQ(RunUntilServer(host), 0);
  auto lines = test::ReadServerLog(log_);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].back(), "zbsas");
  EXPECT_EQ(lines[0][5], "0") << "the remote-access option byte";
  // The messages stay queued in the socket, so they can be read after the host has returned.
  // WaitFor drops what it passes over, so the earlier message must be asked for first.
  EXPECT_EQ(manager.WaitFor("READY=1", 1000), "READY=1\nSTATUS=Running");
  EXPECT_EQ(manager.WaitFor("Stopped", 5000), "STATUS=Stopped, exit code 0");
}

// Waits like the stop signal would, but no stop comes.
bool NoStop(int ms) {
  // Sleeping the full time lets the host's own pauses set the pace; returning at once would make
  // it spin.
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return false;
}

TEST_F(ServiceHostTest, ServerThatEndsByItselfIsStartedAgainUntilTheBudgetIsSpent) {
  test::FakeServiceManager manager(folder.Sub("notify"));
  ServiceNotifier notifier(manager.Path());
  // Port 93: the server counts as started and ends with 0 300 ms after its start.
  ServiceHost host(Config({MakeRecord("nvliop", 93)}, {}), notifier);
  // NoStop never asks for a stop, so the host returns only because it gives up.
  EXPECT_EQ(host.RunService(NoStop), 1) << "it could not keep the server running";
  std::vector<std::string> seen;
  // Next answers "" after a second of silence, which ends the loop once the queue is drained.
  for (std::string m = manager.Next(1000); !m.empty(); m = manager.Next(1000)) seen.push_back(m);
  // Each start that lasts reports "Running" again (how many of them are seen before the end
  // depends on the machine's speed); the ends come in order with growing pauses.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0], "READY=1\nSTATUS=Running");
  std::vector<std::string> ends;
  for (const std::string& m : seen) {
    if (m != "READY=1\nSTATUS=Running") ends.push_back(m);
  }
  const std::string ended = "STATUS=zbnode for nvliop ended with exit code 0";
  // Three ends are followed by a pause and the fourth by giving up, hence four starts in the log.
  // Four runs of 300 ms and 350 ms of pauses make about 1.6 s, well inside the 60 s window.
  EXPECT_EQ(ends, (std::vector<std::string>{ended + "; restarting in 50 ms", ended + "; restarting in 100 ms",
                                            ended + "; restarting in 200 ms",
                                            ended + "; it ended 4 times within 60 s, giving up",
                                            "STATUS=Stopped, exit code 1"}));
  EXPECT_EQ(test::ReadServerLog(log_).size(), 4u);
}

TEST_F(ServiceHostTest, ServerThatCannotStartIsNeverReportedReady) {
  test::FakeServiceManager manager(folder.Sub("notify"));
  ServiceNotifier notifier(manager.Path());
  // Port 90: the server ends with 3 after 100 ms, within the start wait (StandInStartWait waits for it).
  ServiceConfig config = Config({MakeRecord("nvliop", 90)}, {});
  // Chosen for the expected time-outs: 50 + 2000 + 10000 ms gives 12050000 µs, and a pause of 100
  // ms gives 12100000.
  config.launch.startWaitMs = 2000;
  config.restart.budget = 3;
  ServiceHost host(std::move(config), notifier);
  EXPECT_EQ(host.RunService(NoStop), 1);
  std::vector<std::string> seen;
  for (std::string m = manager.Next(1000); !m.empty(); m = manager.Next(1000)) seen.push_back(m);
  // Until it is ready, each status also extends the start time-out by pause + start wait + 10 s.
  const std::string ended = "STATUS=zbnode for nvliop ended with exit code 3";
  // The whole list is compared, so a "READY=1" anywhere would fail the test. Giving up carries no
  // extension, as no start follows it.
  EXPECT_EQ(seen, (std::vector<std::string>{ended + "; restarting in 50 ms\nEXTEND_TIMEOUT_USEC=12050000",
                                            ended + "; restarting in 100 ms\nEXTEND_TIMEOUT_USEC=12100000",
                                            ended + "; it ended 3 times within 60 s, giving up",
                                            "STATUS=Stopped, exit code 1"}));
  EXPECT_EQ(test::ReadServerLog(log_).size(), 3u);
}

TEST_F(ServiceHostTest, NoDriverSetToStartIsReadyWithoutClaimingARunningServer) {
  test::FakeServiceManager manager(folder.Sub("notify"));
  ServiceNotifier notifier(manager.Path());
  ServiceHost host(Config({MakeRecord("nvliop", 0, DRIVER_FLAG_NO_START)}, {}), notifier);
  int calls = 0;
  // False for the first two calls and true on the third: the host must keep running without a
  // server until it is asked to stop.
  EXPECT_EQ(host.RunService([&](int) { return ++calls > 2; }), 0);
  // Next, not WaitFor: this has to be the very first message.
  EXPECT_EQ(manager.Next(1000), "READY=1\nSTATUS=No server is running: no driver is set to start one");
  EXPECT_TRUE(test::ReadServerLog(log_).empty());
}

TEST_F(ServiceHostTest, StandbyRecordServesWhenNoControllerIsFound) {
  ServiceNotifier none;
  // The driver list is empty, so the host has to turn to the standby list.
  ServiceHost host(Config({}, {MakeRecord("zr416x", 0)}), none);
  EXPECT_EQ(RunUntilServer(host), 0);
  auto lines = test::ReadServerLog(log_);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].back(), "zr416x");
}

TEST_F(ServiceHostTest, NoRecordAtAllWritesTheErrorLogAndReportsStopped) {
  test::FakeServiceManager manager(folder.Sub("notify"));
  ServiceNotifier notifier(manager.Path());
  ServiceHost host(Config({}, {}), notifier);
  bool asked = false;
  // The assignment also returns true, so a host that did run would stop at once instead of hanging
  // the test.
  EXPECT_EQ(host.RunService([&](int) { return asked = true; }), 1);
  EXPECT_FALSE(asked) << "the service never ran";
  EXPECT_EQ(manager.Next(1000), "STATUS=Stopped, exit code 1");
  std::string text;
  ASSERT_TRUE(zb::test::ReadWholeFileText(folder.ProgramDir() + "/nvl_error.log", &text));
  // "Time : yyyy/mm/dd hh:mm:ss", the text, "OSVer:a_b_c_0" without a line end.
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, a = -1, b = -1, c = -1, z = -1;
  char tail = 0;
  const char* kText =
      "WebGUI failed to start because no controller is detected. Please make sure the driver is installed correctly!\n";
  const size_t firstEnd = text.find('\n');
  ASSERT_NE(firstEnd, std::string::npos) << text;
  // Seven conversions: six numbers and the character after the seconds, which shows that the line
  // goes on to its line end.
  EXPECT_EQ(std::sscanf(text.c_str(), "Time : %4d/%2d/%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &sec, &tail), 7);
  // %2d also accepts a single digit, so the length (26 characters) is what checks the zero
  // padding.
  EXPECT_EQ(firstEnd, std::string("Time : 2026/12/17 04:30:00").size()) << text;
  EXPECT_GE(y, 2000);
  EXPECT_EQ(text.compare(firstEnd + 1, std::strlen(kText), kText), 0) << text;
  // Everything after the fixed text, so a line end after the version would show up here.
  const std::string last = text.substr(firstEnd + 1 + std::strlen(kText));
  EXPECT_EQ(std::sscanf(last.c_str(), "OSVer:%d_%d_%d_%d", &a, &b, &c, &z), 4) << last;
  EXPECT_GT(a, 0);
  EXPECT_EQ(z, 0);
  EXPECT_EQ(last.find('\n'), std::string::npos);
  EXPECT_TRUE(test::ReadServerLog(log_).empty());
}

TEST_F(ServiceHostTest, ForegroundEndsWhenThereIsNoController) {
  ServiceNotifier none;
  ServiceHost host(Config({}, {}), none);
  // The callback never asks for a stop, so the return itself shows that the foreground run ends
  // alone. It gives 0 here, where RunService gives 1. The sleep is capped at 20 ms to keep the
  // test short.
  EXPECT_EQ(host.RunForeground([](int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms > 20 ? 20 : ms));
    return false;
  }), 0);
}

}  // namespace
}  // namespace zb::service
