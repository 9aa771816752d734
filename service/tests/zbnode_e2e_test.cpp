// End to end: nvlzbsvc under a stand-in service manager starts the real zbnode for the simulated
// driver, the server answers on its web port, the control socket reports it running, and SIGTERM
// stops the server through its stop event before the service exits. A zbnode killed with SIGKILL
// is started again; one that cannot start (its port taken) makes the service give up and fail.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "service/control_message.h"
#include "service/tests/service_test_support.h"
#include "tests/support/free_port.h"
#include "tests/support/http_client.h"
#include "tests/support/program_launcher.h"
#include "tests/support/temp_folder.h"

namespace zb::service {
namespace {

// The pids whose parent is `parent`.
std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> kids;
  DIR* d = opendir("/proc");
  if (d == nullptr) return kids;
  while (dirent* e = readdir(d)) {
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    // A process may end between the listing and the read: its file then reads empty.
    const std::string text = zb::test::ReadAll("/proc/" + std::string(e->d_name) + "/stat");
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent) kids.push_back(pid);
  }
  closedir(d);
  return kids;
}

uint32_t Query(const std::string& path, const std::string& driver) {
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  timeval tv{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  uint32_t result = 0xFFFFFFFF;
  const std::string request = BuildControlRequest(kControlQuery, driver);
  char reply[512];
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) == 64 && recv(fd, reply, sizeof reply, 0) == 64)
    std::memcpy(&result, reply + 60, 4);
  close(fd);
  return result;
}

class ServiceWithZbnode : public zb::test::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    const std::string zbnode = zb::test::BinaryPath("zbnode");
    if (access(zbnode.c_str(), X_OK) != 0) GTEST_SKIP() << "zbnode is not built";
    ASSERT_EQ(symlink(zbnode.c_str(), (folder.ProgramDir() + "/zbnode").c_str()), 0);
    ASSERT_TRUE(zb::test::FindFreePorts(&port_, &eventPort_));
    // Loopback only: remote access off.
    ASSERT_TRUE(folder.WriteFile("program/DrvSvr.ini",
                                 "[Connection Options]\r\nStart Server=1\r\nSystem Port=" + std::to_string(port_) +
                                     "\r\nCurrent System Port=" + std::to_string(port_) +
                                     "\r\nEvent Port=" + std::to_string(eventPort_) + "\r\nRemote Access=0\r\n"));
    manager_ = std::make_unique<test::FakeServiceManager>(folder.Sub("notify"));
    ASSERT_TRUE(manager_->Ok());
    env_ = folder.Environment();
    env_.push_back("NOTIFY_SOCKET=" + manager_->Path());
    socket_ = folder.RunDir() + "/nvlzbsvcpipe";
  }

  // Starts the service; its output goes to the test's folder.
  bool StartService() { return svc_.Start(zb::test::BinaryPath("nvlzbsvc"), {}, env_, folder.Sub("svc.out")); }

  // SIGTERM: the service reports its stop, exits with 0, and its server is gone.
  void StopService() {
    const std::vector<pid_t> servers = ChildrenOf(svc_.Pid());
    ASSERT_TRUE(svc_.Signal(SIGTERM));
    EXPECT_NE(manager_->WaitFor("STATUS=Stopped, exit code 0", 30000), "");
    ASSERT_TRUE(svc_.Wait(30000));
    EXPECT_EQ(svc_.ExitCode(), 0);
    for (pid_t server : servers) EXPECT_FALSE(test::ProcessExists(server)) << "zbnode ended and was reaped";
    EXPECT_FALSE(zb::test::CanConnect("127.0.0.1", port_));
  }

  bool Answers() {
    zb::test::HttpResponse page = zb::test::HttpGet(port_, "/global.cgi");
    return page.status == 200 && page.body.find("nvl_keepwell_page") != std::string::npos;
  }

  int port_ = 0, eventPort_ = 0;
  std::unique_ptr<test::FakeServiceManager> manager_;
  std::vector<std::string> env_;
  std::string socket_;
  zb::test::Program svc_;
};

TEST_F(ServiceWithZbnode, StartsTheRealServerAndStopsIt) {
  env_.push_back("NVLZBSVC_START_WAIT_MS=1500");
  ASSERT_TRUE(StartService());
  EXPECT_EQ(manager_->WaitFor("READY=1", 20000), "READY=1\nSTATUS=Running") << svc_.ErrorOutput();
  ASSERT_TRUE(zb::test::WaitForPort(port_, 60000)) << svc_.Output() << svc_.ErrorOutput();
  EXPECT_TRUE(Answers());
  ASSERT_TRUE(test::Eventually([&] { return Query(socket_, "nvliop") == 1; }, 20000));
  EXPECT_EQ(ChildrenOf(svc_.Pid()).size(), 1u);
  StopService();
}

TEST_F(ServiceWithZbnode, KilledServerIsStartedAgain) {
  env_.push_back("NVLZBSVC_START_WAIT_MS=1500");
  ASSERT_TRUE(StartService());
  ASSERT_EQ(manager_->WaitFor("READY=1", 20000), "READY=1\nSTATUS=Running") << svc_.ErrorOutput();
  ASSERT_TRUE(zb::test::WaitForPort(port_, 60000)) << svc_.Output() << svc_.ErrorOutput();
  const std::vector<pid_t> first = ChildrenOf(svc_.Pid());
  ASSERT_EQ(first.size(), 1u);

  ASSERT_EQ(kill(first[0], SIGKILL), 0);
  const std::string text = "zbnode for nvliop ended with signal 9; restarting in 1 s";
  EXPECT_EQ(manager_->WaitFor("ended", 20000), "STATUS=" + text);
  EXPECT_EQ(manager_->WaitFor("READY=1", 30000), "READY=1\nSTATUS=Running") << svc_.ErrorOutput();
  EXPECT_NE(svc_.ErrorOutput().find(" [ nvlsvc ] " + text + "\n"), std::string::npos) << svc_.ErrorOutput();
  // A new zbnode answers on the same port.
  ASSERT_TRUE(test::Eventually([&] { return Answers(); }, 30000)) << svc_.Output() << svc_.ErrorOutput();
  const std::vector<pid_t> second = ChildrenOf(svc_.Pid());
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second[0], first[0]);
  EXPECT_EQ(Query(socket_, "nvliop"), 1u);
  StopService();
}

TEST_F(ServiceWithZbnode, ServerWhosePortIsTakenMakesTheServiceFail) {
  // Another program holds the web port: every zbnode ends at once, within the start wait.
  const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(holder, 4), 0);

  ASSERT_TRUE(StartService());
  std::vector<std::string> seen;
  // Five ends, the pauses 1, 2, 4 and 8 s between them: well within four minutes, also for servers
  // built with sanitizers on a loaded machine.
  EXPECT_NE(manager_->WaitFor("giving up", 240000, &seen), "") << svc_.ErrorOutput();
  ASSERT_TRUE(svc_.Wait(30000));
  EXPECT_EQ(svc_.ExitCode(), 1);
  close(holder);
  EXPECT_EQ(manager_->Next(5000), "STATUS=Stopped, exit code 1");

  std::vector<std::string> statuses;
  for (const std::string& m : seen) {
    EXPECT_EQ(m.find("READY=1"), std::string::npos) << "ready without a running server: " << m;
    EXPECT_EQ(m.find("Running"), std::string::npos) << m;
    statuses.push_back(m.substr(0, m.find('\n')));
  }
  ASSERT_EQ(statuses.size(), 5u);
  const std::string ended = "STATUS=zbnode for nvliop ended with exit code ";
  const char* tails[] = {"; restarting in 1 s", "; restarting in 2 s", "; restarting in 4 s", "; restarting in 8 s",
                         "; it ended 5 times within 300 s, giving up"};
  for (size_t i = 0; i < statuses.size(); ++i) {
    EXPECT_EQ(statuses[i].rfind(ended, 0), 0u) << statuses[i];
    EXPECT_TRUE(statuses[i].size() > std::strlen(tails[i]) &&
                statuses[i].compare(statuses[i].size() - std::strlen(tails[i]), std::string::npos, tails[i]) == 0)
        << statuses[i];
  }
  EXPECT_NE(svc_.ErrorOutput().find("giving up"), std::string::npos);
}

}  // namespace
}  // namespace zb::service
