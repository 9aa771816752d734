// nvlzbsvc as a program: under a stand-in service manager (a datagram socket as NOTIFY_SOCKET) it
// starts the server for the simulated driver, reports ready, answers on its control socket, and on
// SIGTERM reports stopping, stops its server and exits 0; -test does the same in the foreground.
// The server is the stand-in program, linked as "zbnode" into the test's program folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "service/control_message.h"
#include "service/tests/service_test_support.h"
#include "tests/support/program_launcher.h"
#include "tests/support/temp_folder.h"

namespace zb::service {
namespace {

// One request on a new connection to the service's socket; the reply ("" on failure).
std::string AskService(const std::string& path, const std::string& request) {
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  std::string reply;
  timeval tv{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buf[600];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n > 0) reply.assign(buf, static_cast<size_t>(n));
  }
  close(fd);
  return reply;
}

uint32_t Result(const std::string& reply) {
  uint32_t v = 0xFFFFFFFF;
  if (reply.size() >= 64) std::memcpy(&v, reply.data() + 60, 4);
  return v;
}

class ServiceProgramTest : public zb::test::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    ASSERT_EQ(symlink(test::FakeServerPath().c_str(), (folder.ProgramDir() + "/zbnode").c_str()), 0);
    log_ = folder.Sub("servers.log");
    socket_ = folder.RunDir() + "/nvlzbsvcpipe";
    env_ = folder.Environment();
    env_.push_back("FAKE_SERVER_LOG=" + log_);
    env_.push_back("NVLZBSVC_START_WAIT_MS=200");
  }

  // The one server line of the log, once it is there.
  std::vector<std::string> ServerLine() {
    std::vector<std::vector<std::string>> lines;
    test::Eventually([&] {
      lines = test::ReadServerLog(log_);
      return !lines.empty();
    });
    return lines.empty() ? std::vector<std::string>{} : lines[0];
  }

  // Starts the service under the stand-in service manager and waits for its READY=1.
  void StartUnderManager(test::FakeServiceManager* manager, zb::test::Program* svc) {
    ASSERT_TRUE(manager->Ok());
    env_.push_back("NOTIFY_SOCKET=" + manager->Path());
    ASSERT_TRUE(svc->Start(zb::test::BinaryPath("nvlzbsvc"), {}, env_, folder.Sub("svc.out")));
    ASSERT_EQ(manager->WaitFor("READY=1"), "READY=1\nSTATUS=Running") << svc->ErrorOutput();
  }

  std::string log_;
  std::string socket_;
  std::vector<std::string> env_;
};

TEST_F(ServiceProgramTest, ReadyQueryStopUnderTheServiceManager) {
  test::FakeServiceManager manager(folder.Sub("notify"));
  zb::test::Program svc;
  ASSERT_NO_FATAL_FAILURE(StartUnderManager(&manager, &svc));
  std::vector<std::string> line = ServerLine();
  ASSERT_EQ(line.size(), 7u);
  // The simulated driver "nvliop" on SCSI port 0; a fresh DrvSvr.ini gives 7402 and 7403, and
  // "Remote Access" is on by default.
  EXPECT_EQ(std::vector<std::string>(line.begin() + 1, line.end()),
            (std::vector<std::string>{"0", "new", "7402", "7403", "1", "nvliop"}));
  const pid_t server = std::stoi(line[0]);
  std::string ini;
  EXPECT_TRUE(zb::test::ReadWholeFileText(folder.ProgramDir() + "/DrvSvr.ini", &ini));
  EXPECT_NE(ini.find("System Port=7402"), std::string::npos) << ini;

  EXPECT_EQ(Result(AskService(socket_, BuildControlRequest(kControlQuery, "nvliop"))), 1u);
  EXPECT_EQ(Result(AskService(socket_, BuildControlRequest(kControlQuery, "zr416x"))), 0u);

  ASSERT_TRUE(svc.Signal(SIGTERM));
  std::vector<std::string> seen;
  EXPECT_NE(manager.WaitFor("STATUS=Stopped", 15000, &seen), "");
  ASSERT_TRUE(svc.Wait(15000));
  EXPECT_EQ(svc.ExitCode(), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "STOPPING=1\nSTATUS=Stop pending, check point 1, wait hint 8000 ms\nEXTEND_TIMEOUT_USEC=8000000",
                      "STOPPING=1\nSTATUS=Stop pending, check point 2, wait hint 20000 ms\nEXTEND_TIMEOUT_USEC=20000000",
                      "STOPPING=1\nSTATUS=Stop pending, check point 10, wait hint 0 ms",
                      "STOPPING=1\nSTATUS=Stop pending, check point 10, wait hint 0 ms",
                      "STATUS=Stopped, exit code 0"}));
  EXPECT_FALSE(test::ProcessExists(server)) << "the server is stopped and reaped";
  struct stat st;
  EXPECT_NE(lstat(socket_.c_str(), &st), 0) << "control socket removed";
}

// A hang-up is no stop request: the service ignores it (the kernel drops it at once) and keeps serving.
// Under the service manager every console line carries its journal priority: a server that ended by
// itself is a warning (it is restarted).
TEST_F(ServiceProgramTest, HangUpIsIgnoredAndConsoleLinesCarryTheirPriority) {
  test::FakeServiceManager manager(folder.Sub("notify"));
  zb::test::Program svc;
  ASSERT_NO_FATAL_FAILURE(StartUnderManager(&manager, &svc));
  std::string status;
  ASSERT_TRUE(zb::test::ReadWholeFileText("/proc/" + std::to_string(svc.Pid()) + "/status", &status));
  const size_t at = status.find("\nSigIgn:\t");
  ASSERT_NE(at, std::string::npos) << status;
  const unsigned long long ignored = std::stoull(status.substr(at + 9, 16), nullptr, 16);
  EXPECT_NE(ignored & (1ULL << (SIGHUP - 1)), 0u) << status;
  ASSERT_TRUE(svc.Signal(SIGHUP));
  EXPECT_EQ(Result(AskService(socket_, BuildControlRequest(kControlQuery, "nvliop"))), 1u);
  EXPECT_TRUE(svc.Running());

  std::vector<std::string> line = ServerLine();
  ASSERT_EQ(line.size(), 7u);
  ASSERT_EQ(kill(std::stoi(line[0]), SIGKILL), 0);
  EXPECT_NE(manager.WaitFor("ended with signal 9"), "") << svc.ErrorOutput();

  ASSERT_TRUE(svc.Signal(SIGTERM));
  std::vector<std::string> seen;
  EXPECT_NE(manager.WaitFor("STATUS=Stopped", 15000, &seen), "");
  ASSERT_TRUE(svc.Wait(15000));
  EXPECT_EQ(svc.ExitCode(), 0);
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                          [](const std::string& m) { return m.rfind("STOPPING=1\nSTATUS=Stop pending, check point 1,", 0) == 0; }),
            1)
      << "one stop, the one SIGTERM asked for";
  EXPECT_NE(svc.ErrorOutput().find("<4> [ nvlsvc ] zbnode for nvliop ended with signal 9; restarting in 1 s\n"),
            std::string::npos)
      << svc.ErrorOutput();
  EXPECT_EQ(("\n" + svc.ErrorOutput()).find("\n [ nvlsvc ]"), std::string::npos) << svc.ErrorOutput();
}

TEST_F(ServiceProgramTest, ForegroundTestModeStopsItsServerOnCtrlC) {
  zb::test::Program svc;
  ASSERT_TRUE(svc.Start(zb::test::BinaryPath("nvlzbsvc"), {"-TEST"}, env_, folder.Sub("svc.out")));
  std::vector<std::string> line = ServerLine();
  ASSERT_EQ(line.size(), 7u) << svc.ErrorOutput();
  const pid_t server = std::stoi(line[0]);
  ASSERT_TRUE(test::Eventually([&] { return Result(AskService(socket_, BuildControlRequest(kControlQuery, "nvliop"))) == 1; }));
  // A stop and a start through the socket.
  EXPECT_EQ(Result(AskService(socket_, BuildControlRequest(kControlStop, "nvliop"))), 1u);
  EXPECT_FALSE(test::ProcessExists(server));
  EXPECT_EQ(Result(AskService(socket_, BuildControlRequest(kControlStart, "nvliop"))), 1u);
  std::vector<std::vector<std::string>> lines = test::ReadServerLog(log_);
  ASSERT_EQ(lines.size(), 2u);
  const pid_t second = std::stoi(lines[1][0]);

  ASSERT_TRUE(svc.Signal(SIGINT));
  ASSERT_TRUE(svc.Wait(15000));
  EXPECT_EQ(svc.ExitCode(), 0);
  EXPECT_FALSE(test::ProcessExists(second));
}

TEST_F(ServiceProgramTest, WithoutServiceManagerOrWithABadOption) {
  zb::test::Program plain;
  ASSERT_TRUE(plain.Start(zb::test::BinaryPath("nvlzbsvc"), {}, env_, folder.Sub("plain.out")));
  ASSERT_TRUE(plain.Wait(10000));
  EXPECT_EQ(plain.ExitCode(), 1) << "nothing ran";
  EXPECT_NE(plain.ErrorOutput().find("NOTIFY_SOCKET is not set"), std::string::npos) << plain.ErrorOutput();
  EXPECT_TRUE(test::ReadServerLog(log_).empty()) << "no server without the service manager";

  zb::test::Program usage;
  ASSERT_TRUE(usage.Start(zb::test::BinaryPath("nvlzbsvc"), {"-help"}, env_, folder.Sub("usage.out")));
  ASSERT_TRUE(usage.Wait(10000));
  EXPECT_EQ(usage.ExitCode(), 255);
  EXPECT_EQ(usage.Output(),
            "Usage: nvlzbsvc [option]\nWithout an option it runs as the systemd service.\nOptions:\n"
            "\t-install    to install this service.\n\t-uninstall  to uninstall this service.\n"
            "\t-start      to start this service.\n\t-stop       to stop this service.\n"
            "\t-test       to run this service in the foreground (Ctrl-C stops it).\n");
}

}  // namespace
}  // namespace zb::service
