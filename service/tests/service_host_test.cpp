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

class ServiceHostTest : public zb::test::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    log_ = folder.Sub("servers.log");
    setenv("FAKE_SERVER_LOG", log_.c_str(), 1);
  }
  void TearDown() override { unsetenv("FAKE_SERVER_LOG"); }

  ServiceConfig Config(std::vector<DriverRecord> drivers, std::vector<DriverRecord> standby) {
    ServiceConfig c;
    c.programDir = folder.ProgramDir();
    c.launch.serverPath = test::FakeServerPath();
    c.launch.startWaitMs = 100;
    c.launch.readOptions = [] { return ConnectionOptions{1, 1, 1, 0, 1}; };
    c.control.path = folder.RunDir() + "/nvlzbsvcpipe";
    c.fillDrivers = [drivers](DriverRecord* r, int n) {
      for (size_t i = 0; i < drivers.size() && static_cast<int>(i) < n; ++i) r[i] = drivers[i];
      return static_cast<int>(drivers.size());
    };
    c.fillStandby = [standby](DriverRecord* r, int n) {
      for (size_t i = 0; i < standby.size() && static_cast<int>(i) < n; ++i) r[i] = standby[i];
      return static_cast<int>(standby.size());
    };
    c.workerGraceMs = 200;
    return c;
  }

  // Runs the service until a server has been logged (or 10 s), then stops it. The exit code.
  int RunUntilServer(ServiceHost& host) {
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
  EXPECT_EQ(manager.WaitFor("READY=1", 1000), "READY=1\nSTATUS=Running");
  EXPECT_EQ(manager.WaitFor("Stopped", 5000), "STATUS=Stopped, exit code 0");
}

TEST_F(ServiceHostTest, StandbyRecordServesWhenNoControllerIsFound) {
  ServiceNotifier none;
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
  EXPECT_EQ(std::sscanf(text.c_str(), "Time : %4d/%2d/%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &sec, &tail), 7);
  EXPECT_EQ(firstEnd, std::string("Time : 2026/12/17 04:30:00").size()) << text;
  EXPECT_GE(y, 2000);
  EXPECT_EQ(text.compare(firstEnd + 1, std::strlen(kText), kText), 0) << text;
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
  EXPECT_EQ(host.RunForeground([](int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms > 20 ? 20 : ms));
    return false;
  }), 0);
}

}  // namespace
}  // namespace zb::service
