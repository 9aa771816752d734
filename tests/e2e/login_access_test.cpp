// Logins against a running server as an attacker on the same machine or on the network would try
// them: connections guessing keep the owner out neither by guessing the owner's account nor by
// guessing made-up names, and the initial password opens no session from another machine.
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/http_client.h"
#include "tests/support/zbnode_machine.h"

namespace {

using zb::test::HttpConnection;
using zb::test::HttpResponse;
using zb::test::XmlElementText;
using Clock = std::chrono::steady_clock;

std::string LoginRequest(const std::string& user, const std::string& password, const std::string& host) {
  const std::string body = "func=Auth&user=" + user + "&pwd=" + password;
  return "POST /login.cgi HTTP/1.0\r\nHost: " + host + "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// One login on a new connection to `address` (the server's port); the answer ("" when none came).
std::string LoginAt(const std::string& address, int port, const std::string& user, const std::string& password,
                    int timeoutMs = 20000) {
  HttpConnection connection;
  if (!connection.Connect(port, 2000, address.c_str())) return "";
  if (!connection.SendRaw(LoginRequest(user, password, address + ":" + std::to_string(port)))) return "";
  HttpResponse answer;
  connection.ReadResponse(&answer, timeoutMs);
  return answer.body;
}

// An IPv4 address of this machine outside the loopback, or "" when it has none.
std::string NonLoopbackAddress() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return "";
  std::string found;
  for (ifaddrs* at = list; at != nullptr && found.empty(); at = at->ifa_next) {
    if (at->ifa_addr == nullptr || at->ifa_addr->sa_family != AF_INET) continue;
    const in_addr addr = reinterpret_cast<sockaddr_in*>(at->ifa_addr)->sin_addr;
    if ((ntohl(addr.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &addr, text, sizeof text) != nullptr) found = text;
  }
  ::freeifaddrs(list);
  return found;
}

class LoginAccessTest : public zb::test::ZbnodeMachineTest {};

// K connections guess in a loop (the owner's account with wrong passwords, or made-up names) while
// the owner logs in now and then with the right password: every time the owner gets in, after a
// wait of a few seconds at most (the bound here is only generous against a loaded machine; a
// lockout answers "no" at once).
TEST_F(LoginAccessTest, GuessingConnectionsDoNotKeepTheOwnerOut) {
  ASSERT_TRUE(StartServer());
  const struct {
    const char* name;
    int connections;
    bool madeUpNames;
  } attacks[] = {{"five guessing RAID", 5, false}, {"sixteen guessing made-up names", 16, true},
                 {"sixteen guessing RAID", 16, false}};
  for (const auto& attack : attacks) {
    std::atomic<bool> stop{false};
    std::atomic<int> guesses{0};
    std::vector<std::thread> guessers;
    for (int k = 0; k < attack.connections; ++k) {
      guessers.emplace_back([&, k] {
        for (int i = 0; !stop.load(); ++i) {
          const std::string user = attack.madeUpNames ? "user" + std::to_string(k) + "x" + std::to_string(i) : "RAID";
          if (!LoginAt("127.0.0.1", port_, user, "guess" + std::to_string(i)).empty()) ++guesses;
        }
      });
    }
    // The guessers' queue fills up first (each connection waits for its turn).
    while (guesses.load() < attack.connections) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int probe = 0; probe < 3; ++probe) {
      const auto start = Clock::now();
      const std::string answer = LoginAt("127.0.0.1", port_, "RAID", "nvl");
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      EXPECT_EQ(XmlElementText(answer, "login"), "yes") << attack.name << ", probe " << probe << ": " << answer;
      EXPECT_LT(seconds, 30.0) << attack.name << ", probe " << probe;
    }
    stop = true;
    for (auto& t : guessers) t.join();
  }
}

// While an account has its initial password it logs in only from this machine; from another
// address the right password is refused with a message that says what to do, and a changed
// password logs in from there.
TEST_F(LoginAccessTest, TheInitialPasswordLogsInOnlyFromThisMachine) {
  remoteAccess_ = "1";  // listening on every interface, as a fresh install does
  ASSERT_TRUE(StartServer());
  const std::string local = LoginAt("127.0.0.1", port_, "RAID", "nvl");
  EXPECT_EQ(XmlElementText(local, "login"), "yes") << local;
  const std::string address = NonLoopbackAddress();
  if (address.empty()) GTEST_SKIP() << "this machine has no address outside the loopback";

  const std::string remote = LoginAt(address, port_, "RAID", "nvl");
  EXPECT_EQ(XmlElementText(remote, "login"), "no") << remote;
  EXPECT_NE(remote.find("still has its initial password, which is accepted only from the server machine itself"),
            std::string::npos)
      << remote;
  EXPECT_EQ(XmlElementText(LoginAt(address, port_, "RAID", "wrong"), "login"), "no");

  // Changed from this machine, the password logs in from anywhere.
  const std::string sid = XmlElementText(local, "session_id");
  ASSERT_FALSE(sid.empty());
  Post("/0/setting.cgi", "userid=" + sid + "&func=SetPassword&current=nvl&password=Own-Choice7&confirm=Own-Choice7");
  EXPECT_EQ(XmlElementText(LoginAt(address, port_, "RAID", "Own-Choice7"), "login"), "yes");
  EXPECT_EQ(XmlElementText(LoginAt(address, port_, "RAID", "nvl"), "login"), "no");
}

}  // namespace
