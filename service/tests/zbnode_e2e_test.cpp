// End to end: nvlzbsvc under a stand-in service manager starts the real zbnode for the simulated
// driver, the server answers on its web port, the control socket reports it running, and SIGTERM
// stops the server through its stop event before the service exits.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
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
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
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

TEST(ServiceWithZbnode, StartsTheRealServerAndStopsIt) {
  zb::test::TempFolder folder;
  ASSERT_TRUE(folder.Ok());
  const std::string zbnode = zb::test::BinaryPath("zbnode");
  if (access(zbnode.c_str(), X_OK) != 0) GTEST_SKIP() << "zbnode is not built";
  ASSERT_EQ(symlink(zbnode.c_str(), (folder.ProgramDir() + "/zbnode").c_str()), 0);
  int port = 0, eventPort = 0;
  ASSERT_TRUE(zb::test::FindFreePorts(&port, &eventPort));
  // Loopback only: remote access off.
  ASSERT_TRUE(folder.WriteFile("program/DrvSvr.ini",
                               "[Connection Options]\r\nStart Server=1\r\nSystem Port=" + std::to_string(port) +
                                   "\r\nCurrent System Port=" + std::to_string(port) +
                                   "\r\nEvent Port=" + std::to_string(eventPort) + "\r\nRemote Access=0\r\n"));
  test::FakeServiceManager manager(folder.Sub("notify"));
  ASSERT_TRUE(manager.Ok());
  std::vector<std::string> env = folder.Environment();
  env.push_back("NOTIFY_SOCKET=" + manager.Path());
  env.push_back("NVLZBSVC_START_WAIT_MS=1500");

  zb::test::Program svc;
  ASSERT_TRUE(svc.Start(zb::test::BinaryPath("nvlzbsvc"), {}, env, folder.Sub("svc.out")));
  EXPECT_EQ(manager.WaitFor("READY=1", 20000), "READY=1\nSTATUS=Running") << svc.ErrorOutput();
  ASSERT_TRUE(zb::test::WaitForPort(port, 20000)) << svc.Output() << svc.ErrorOutput();
  zb::test::HttpResponse page = zb::test::HttpGet(port, "/global.cgi");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("nvl_keepwell_page"), std::string::npos) << page.body;

  const std::string socket = folder.RunDir() + "/nvlzbsvcpipe";
  ASSERT_TRUE(test::Eventually([&] { return Query(socket, "nvliop") == 1; }, 20000));
  std::vector<pid_t> servers = ChildrenOf(svc.Pid());
  ASSERT_EQ(servers.size(), 1u);

  ASSERT_TRUE(svc.Signal(SIGTERM));
  EXPECT_NE(manager.WaitFor("STATUS=Stopped, exit code 0", 30000), "");
  ASSERT_TRUE(svc.Wait(30000));
  EXPECT_EQ(svc.ExitCode(), 0);
  EXPECT_FALSE(test::ProcessExists(servers[0])) << "zbnode ended and was reaped";
  EXPECT_FALSE(zb::test::CanConnect("127.0.0.1", port));
}

}  // namespace
}  // namespace zb::service
