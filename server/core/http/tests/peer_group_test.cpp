// Who is asking, as the limits per peer count it: remote addresses by address (IPv6 by its /64
// network), every loopback connection by the local user that owns its other end.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/socket_peer_owner.h"
#include "server/core/http/comm_client.h"

namespace zb {

namespace {

TEST(PeerGroupTest, AddressGroups) {
  const struct {
    const char* address;
    const char* group;
  } cases[] = {
      {"127.0.0.1", "loopback"},
      {"127.45.3.9", "loopback"},
      {"::1", "loopback"},
      {"::ffff:127.0.0.2", "loopback"},
      {"10.0.0.1", "10.0.0.1"},
      {"::ffff:10.0.0.1", "10.0.0.1"},
      {"2001:db8:1:2:aaaa::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:bbbb:cccc:dddd:eeee", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CommClient::AddressGroup(c.address), c.group) << c.address;
}

// A loopback connection made by another local user (a child that changed its uid) is told apart
// from one of our own, over IPv4, IPv6, and IPv4 to a dual-stack listener (the server's kind).
TEST(PeerGroupTest, TheKernelNamesTheLocalUserAtTheOtherEnd) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  for (const int kind : {0, 1, 2}) {
    const int family = kind == 0 ? AF_INET : AF_INET6;
    const int listener = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_storage address{};
    socklen_t length = 0;
    if (kind == 2) {
      // Listening on every IPv6 and IPv4 address; the client connects to 127.0.0.1.
      const int off = 0;
      ASSERT_EQ(setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off), 0);
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
      v6->sin6_family = AF_INET6;
      v6->sin6_addr = in6addr_any;
      length = sizeof *v6;
    } else if (family == AF_INET) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
      v4->sin_family = AF_INET;
      v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *v4;
    } else {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
      v6->sin6_family = AF_INET6;
      v6->sin6_addr = in6addr_loopback;
      length = sizeof *v6;
    }
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0) {
      close(listener);
      continue;  // no IPv6 loopback here
    }
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    int connectFamily = family;
    if (kind == 2) {
      sockaddr_in v4{};
      v4.sin_family = AF_INET;
      v4.sin_port = reinterpret_cast<sockaddr_in6*>(&address)->sin6_port;
      v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      std::memset(&address, 0, sizeof address);
      std::memcpy(&address, &v4, sizeof v4);
      length = sizeof v4;
      connectFamily = AF_INET;
    }
    for (const uid_t uid : {static_cast<uid_t>(0), static_cast<uid_t>(65534)}) {
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        if (uid != 0 && setuid(uid) != 0) _exit(2);
        const int s = socket(connectFamily, SOCK_STREAM, 0);
        if (connect(s, reinterpret_cast<sockaddr*>(&address), length) != 0) _exit(3);
        char byte;
        (void)!read(s, &byte, 1);  // until the parent has looked
        _exit(0);
      }
      const int accepted = accept(listener, nullptr, nullptr);
      ASSERT_GE(accepted, 0);
      EXPECT_EQ(platform::LoopbackPeerUid(accepted), static_cast<long>(uid)) << kind;
      close(accepted);
      int status = 0;
      waitpid(child, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    close(listener);
  }
}

}  // namespace

}  // namespace zb
