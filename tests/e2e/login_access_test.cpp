// Logins against a running server as an attacker on the same machine (another local user) or on
// the network would try them: connections guessing keep the owner out neither by guessing the
// owner's account nor by guessing made-up names, guesses are checked only at the back-off's pace,
// and the initial password opens no session from another machine or under another host name.
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/http_client.h"
#include "tests/support/other_user.h"
#include "tests/support/page_text.h"
#include "tests/support/zbnode_machine.h"

namespace {

using zb::test::CountOf;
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
// `host` names the Host header ("": the address and port).
std::string LoginAt(const std::string& address, int port, const std::string& user, const std::string& password,
                    int timeoutMs = 20000, const std::string& host = "") {
  HttpConnection connection;
  if (!connection.Connect(port, 10000, address.c_str())) return "";
  const std::string named = host.empty() ? address + ":" + std::to_string(port) : host;
  if (!connection.SendRaw(LoginRequest(user, password, named))) return "";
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

// Another local user runs `connections` threads, each logging in again and again with a wrong
// password (to `user`, or to made-up names) until `seconds` have passed. Returns the child.
pid_t GuessAsOtherUser(int port, int connections, int seconds, const std::string& user) {
  return zb::test::StartAsOtherUser([=] {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> guessers;
    for (int k = 0; k < connections; ++k) {
      guessers.emplace_back([&, k] {
        for (int i = 0; Clock::now() < end; ++i) {
          const std::string name = user.empty() ? "user" + std::to_string(k) + "x" + std::to_string(i) : user;
          (void)LoginAt("127.0.0.1", port, name, "guess" + std::to_string(i), 5000);
        }
      });
    }
    for (auto& t : guessers) t.join();
    return 0;
  });
}

// Another local user opens many connections that guess (the owner's account, or made-up names)
// while the owner logs in and uses its session: the owner gets in every time, its session's pages
// answer, and the guesser's checks of the account follow the back-off (a handful in the attack's
// time), however many connections it uses.
TEST_F(LoginAccessTest, AnotherLocalUserGuessingKeepsTheOwnerOutNeverAndGuessesSlowly) {
  if (!zb::test::CanRunAsOtherUser()) GTEST_SKIP() << "needs root to run the attacker as another user";
  ASSERT_TRUE(StartServer());
  const struct {
    const char* name;
    int connections;
    const char* user;
  } attacks[] = {{"64 guessing RAID", 64, "RAID"}, {"200 guessing RAID", 200, "RAID"},
                 {"64 guessing made-up names", 64, ""}};
  for (const auto& attack : attacks) {
    const size_t checkedBefore = CountOf(server_.Output(), "Login failed for user \"RAID\"");
    const int seconds = 12;
    const pid_t child = GuessAsOtherUser(port_, attack.connections, seconds, attack.user);
    ASSERT_GT(child, 0);
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the guessers are under way
    for (int probe = 0; probe < 4; ++probe) {
      const std::string answer = LoginAt("127.0.0.1", port_, "RAID", "nvl");
      EXPECT_EQ(XmlElementText(answer, "login"), "yes") << attack.name << ", probe " << probe << ": " << answer;
      // (The account holds four sessions at most: each probe uses the one it opened.)
      const HttpResponse page = Get("/0/global.cgi?userid=" + XmlElementText(answer, "session_id"));
      EXPECT_EQ(page.status, 200) << attack.name << ", probe " << probe;
      EXPECT_EQ(zb::test::PageTitle(page.body), "Global View") << attack.name << ", probe " << probe;
      std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    EXPECT_EQ(zb::test::WaitForOtherUser(child), 0) << attack.name;
    const size_t checked = CountOf(server_.Output(), "Login failed for user \"RAID\"") - checkedBefore;
    // Three at once, then 1, 2 and 4 s apart, then 8 s: at most seven in the attack's time.
    EXPECT_LE(checked, 7u) << attack.name;
  }
}

// The answer tells nothing about which names exist: wrong logins of a name an account has and of
// one no account has get the same answers in about the same time, also once the guesser must wait.
TEST_F(LoginAccessTest, KnownAndUnknownNamesAnswerAlike) {
  ASSERT_TRUE(StartServer());
  for (int round = 0; round < 2; ++round) {
    double slowest[2] = {0, 0};
    std::string texts[2];
    const char* names[2] = {"RAID", "nosuchuser"};
    for (int n = 0; n < 2; ++n) {
      std::vector<std::thread> logins;
      std::vector<double> seconds(8, 0.0);
      std::vector<std::string> answers(8);
      for (int k = 0; k < 8; ++k) {
        logins.emplace_back([&, k] {
          const auto start = Clock::now();
          answers[static_cast<size_t>(k)] = LoginAt("127.0.0.1", port_, names[n], "wrong" + std::to_string(k));
          seconds[static_cast<size_t>(k)] = std::chrono::duration<double>(Clock::now() - start).count();
        });
      }
      for (auto& t : logins) t.join();
      for (int k = 0; k < 8; ++k) {
        slowest[n] = std::max(slowest[n], seconds[static_cast<size_t>(k)]);
        EXPECT_EQ(XmlElementText(answers[static_cast<size_t>(k)], "login"), "no") << names[n];
      }
      for (const auto& answer : answers) {
        texts[n] += answer.find("Wait a few seconds") != std::string::npos ? 'w' : 'f';
      }
      std::sort(texts[n].begin(), texts[n].end());
    }
    EXPECT_EQ(texts[0], texts[1]) << "round " << round << ": w = told to wait, f = failed";
    EXPECT_LT(std::abs(slowest[0] - slowest[1]), 1.5) << "round " << round << ": " << slowest[0] << " s and "
                                                      << slowest[1] << " s";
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
  // A page of another site that had its name point here reaches the loopback too, but under its
  // own name: the initial password does not open a session for it.
  const std::string rebound =
      LoginAt("127.0.0.1", port_, "RAID", "nvl", 20000, "rebound.example:" + std::to_string(port_));
  EXPECT_EQ(XmlElementText(rebound, "login"), "no") << rebound;
  EXPECT_NE(rebound.find("still has its initial password"), std::string::npos) << rebound;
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

// A connection whose other end is closed before the server takes it (the client sends its login
// and closes at once, without reading) still counts as the local user that opened it: the kernel's
// record of a closed end names no owner, and such guesses must not land in the group of the
// machine's owner. Another local user sending such logins in bursts never makes the owner wait.
TEST_F(LoginAccessTest, GuessesClosedBeforeTheirAnswerNeverCountAsTheOwner) {
  if (!zb::test::CanRunAsOtherUser()) GTEST_SKIP() << "needs root to run the attacker as another user";
  ASSERT_TRUE(StartServer());
  const int port = port_;
  const int seconds = 20;
  const pid_t child = zb::test::StartAsOtherUser([port, seconds] {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> senders;
    for (int k = 0; k < 4; ++k) {
      senders.emplace_back([&, k] {
        for (int i = 0; Clock::now() < end && i < 200000; ++i) {
          HttpConnection connection;
          if (!connection.Connect(port, 2000)) continue;
          (void)connection.SendRaw(LoginRequest("RAID", "burst" + std::to_string(k) + "x" + std::to_string(i),
                                                "127.0.0.1:" + std::to_string(port)),
                                   2000);
          connection.Close();  // no answer read: the end is closed before the server looks
        }
      });
    }
    for (auto& t : senders) t.join();
    return 0;
  });
  ASSERT_GT(child, 0);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  int refused = 0;
  std::string lastRefusal;
  for (int probe = 0; probe < 10; ++probe) {
    const std::string answer = LoginAt("127.0.0.1", port_, "RAID", "nvl");
    if (XmlElementText(answer, "login") != "yes") {
      ++refused;
      lastRefusal = answer;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }
  EXPECT_EQ(zb::test::WaitForOtherUser(child), 0);
  EXPECT_EQ(refused, 0) << "the owner was refused " << refused << " of 10 times; last answer: " << lastRefusal;
  EXPECT_EQ(CountOf(server_.Output(), "(local user 0)"), 0u)
      << "guesses of another local user were counted as the owner's";
}

}  // namespace
