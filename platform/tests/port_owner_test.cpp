// The port-owner probe against real listening sockets on loopback.
#include "platform/port_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/tests/test_dirs_support.h"

namespace zb::platform {
namespace {

// A socket bound to a free loopback port (IPv4 or IPv6), listening when asked. Returns the
// descriptor and the port, or -1.
int Bind(bool v6, bool listening, int* port) {
  int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_storage ss{};
  socklen_t len;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *a;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || (listening && listen(fd, 4) != 0) ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  return fd;
}

TEST(PortOwnerTest, FindsTheProcessListeningOnThePort) {
  for (bool v6 : {false, true}) {
    SCOPED_TRACE(v6 ? "IPv6" : "IPv4");
    int port = 0;
    int probe = Bind(v6, false, &port);
    if (probe < 0) {
      ASSERT_FALSE(!v6) << "no IPv4 loopback";
      continue;  // no IPv6 on this machine
    }
    close(probe);
    test::Beacon ready, done;
    int port_pipe[2];
    ASSERT_EQ(pipe(port_pipe), 0);
    int pid = test::StartChild([&] {
      int p = 0;
      int fd = Bind(v6, true, &p);
      if (write(port_pipe[1], &p, sizeof p) != sizeof p) return 1;
      done.Receive(30000);
      if (fd >= 0) close(fd);
      return 0;
    });
    int listened = 0;
    ASSERT_EQ(read(port_pipe[0], &listened, sizeof listened), static_cast<ssize_t>(sizeof listened));
    close(port_pipe[0]);
    close(port_pipe[1]);
    ASSERT_GT(listened, 0);
    EXPECT_TRUE(IsPortListening(listened));
    EXPECT_EQ(FindListeningPid(listened), pid);
    done.Send();
    EXPECT_EQ(test::WaitChild(pid, 10000), 0);
    EXPECT_FALSE(IsPortListening(listened));
    EXPECT_EQ(FindListeningPid(listened), 0);
  }
}

TEST(PortOwnerTest, OnlyListeningSocketsOfOtherProcessesCount) {
  // Our own listener: the port is taken, but by no other process.
  int port = 0;
  int listener = Bind(false, true, &port);
  ASSERT_GE(listener, 0);
  EXPECT_TRUE(IsPortListening(port));
  EXPECT_EQ(FindListeningPid(port), 0);

  // A connected socket's own port is not a listening one, even in another process.
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  sockaddr_in local{};
  socklen_t len = sizeof local;
  ASSERT_EQ(getsockname(client, reinterpret_cast<sockaddr*>(&local), &len), 0);
  int client_port = ntohs(local.sin_port);
  EXPECT_FALSE(IsPortListening(client_port));
  EXPECT_EQ(test::RunInChild([&] { return FindListeningPid(client_port); }), 0);
  // Seen from another process, our listener has an owner: us.
  EXPECT_EQ(test::RunInChild([&] { return FindListeningPid(port) == getppid() ? 0 : 1; }), 0);
  close(client);
  close(listener);

  for (int bad : {0, -1, 65536, 70000}) {
    EXPECT_FALSE(IsPortListening(bad)) << bad;
    EXPECT_EQ(FindListeningPid(bad), 0) << bad;
  }
}

}  // namespace
}  // namespace zb::platform
