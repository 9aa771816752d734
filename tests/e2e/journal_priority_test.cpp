// Under systemd the servers' console lines carry their journal priority, so that "journalctl -p err"
// finds the errors; started by hand they stay as they were. zbnode is made to fail for real: its
// web port is held by another listener, so it logs the error and ends within its start.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/free_port.h"
#include "tests/support/program_launcher.h"
#include "tests/support/temp_folder.h"

namespace {

// A loopback listener on a free port; -1 when none could be made.
int HoldPort(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

class JournalPriority : public zb::test::TempFolderTest {};

TEST_F(JournalPriority, ServerErrorLinesCarryTheirPriorityUnderSystemdOnly) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;  // environment
    std::string expected;            // the start of the error line
  } cases[] = {
      {"by hand", {}, "\nError      : Web port "},
      {"journal stream", {"JOURNAL_STREAM=8:4242"}, "\n<3>Error      : Web port "},
      {"notify socket", {"NOTIFY_SOCKET=/nonexistent/notify"}, "\n<3>Error      : Web port "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int port = 0;
    const int held = HoldPort(&port);
    ASSERT_GE(held, 0);
    const int eventPort = zb::test::FindFreePort();
    std::vector<std::string> env = folder.Environment();
    env.insert(env.end(), c.extra.begin(), c.extra.end());
    zb::test::Program server;
    ASSERT_TRUE(server.Start(zb::test::BinaryPath("zbnode"),
                             {"0", "new", std::to_string(port), std::to_string(eventPort), "0", "nvliop"}, env,
                             folder.Sub(std::string("zbnode-") + c.name + ".out")));
    ASSERT_TRUE(server.Wait(120000)) << server.Output();
    close(held);
    const std::string out = "\n" + server.Output();
    EXPECT_NE(out.find(c.expected), std::string::npos) << out;
    if (c.extra.empty()) {
      EXPECT_EQ(out.find("\n<"), std::string::npos) << "no priority by hand: " << out;
    } else {
      // Every line of the console logger has one.
      for (const char* bare : {"\nError      :", "\nInformation:", "\nWarning\t   :"})
        EXPECT_EQ(out.find(bare), std::string::npos) << bare << " without a priority: " << out;
    }
  }
}

}  // namespace
