// The service in-process with driver records put in by the test: which record gets the server,
// and the service that finds no controller.
#include "service/service_host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <chrono>
#include <regex>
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
  EXPECT_TRUE(std::regex_match(text, std::regex("Time : \\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\n"
                                                "WebGUI failed to start because no controller is detected\\. "
                                                "Please make sure the driver is installed correctly!\n"
                                                "OSVer:\\d+_\\d+_\\d+_0")))
      << text;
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
