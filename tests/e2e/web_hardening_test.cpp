// The running server against hostile and slow clients: DNS rebinding, the tray's driver switch,
// login guessing, page headers, forged console lines, the recovery-record download, a client that
// stops reading and pipelined requests.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/folders.h"
#include "tests/support/free_port.h"
#include "tests/support/http_client.h"
#include "tests/support/other_user.h"
#include "tests/support/program_launcher.h"
#include "tests/support/temp_folder.h"
#include "tests/support/zbnode_machine.h"

namespace {

using zb::test::CountOf;
using zb::test::PageTitle;
using zb::test::XmlElementText;
using zb::test::RepoPath;

using zb::test::HttpConnection;
using zb::test::HttpResponse;
using Clock = std::chrono::steady_clock;

// A connection from the local source address `from` to the loopback port; -1 when none could be
// made.
int ConnectFrom(const std::string& from, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<uint16_t>(port));
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One request from the local source address `from` (any of 127.0.0.0/8) to the loopback port; the
// whole answer as text ("" when none came within `timeoutMs`).
std::string ExchangeFrom(const std::string& from, int port, const std::string& request, int timeoutMs = 15000) {
  const int fd = ConnectFrom(from, port);
  if (fd < 0) return "";
  std::string answer;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    while (Clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      answer.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return answer;
}

std::string LoginRequest(const std::string& user, const std::string& password) {
  const std::string body = "func=Auth&user=" + user + "&pwd=" + password;
  return "POST /login.cgi HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Waits (up to a minute) until the first bytes of an answer can be read on `c`.
bool FirstBytesArrive(HttpConnection& c) {
  pollfd p{c.Fd(), POLLIN, 0};
  return ::poll(&p, 1, 60000) == 1;
}

// Reads `c` at most 4 KB at a time, 3 ms apart (at most 1.4 MB/s, so that a 24 MB answer takes
// more than ten times its 1.5 s limit to read), until the peer closes it; the bytes read, or -1 when
// it was still open after `ms`.
long ReadSlowlyUntilClose(HttpConnection& c, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  long total = 0;
  char buffer[4096];
  while (Clock::now() < end) {
    const ssize_t n = ::recv(c.Fd(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0) return total;
    if (n > 0) total += n;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return total;  // reset: cut as well
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  return -1;
}

class WebHardeningTest : public zb::test::ZbnodeMachineTest {
 protected:
  void Start(const std::string& scenario = "", const std::vector<std::string>& extraEnv = {}) {
    for (const auto& e : extraEnv) AddEnvironment(e);
    if (!scenario.empty()) UseScenario(RepoPath(scenario));
    ASSERT_TRUE(StartServer());
  }

  HttpResponse Post(const std::string& target, const std::string& body, const std::string& host = "127.0.0.1",
                    const std::string& extraHeaders = "") {
    const std::string request = "POST " + target + " HTTP/1.0\r\nHost: " + host + "\r\n" + extraHeaders +
                                "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    return zb::test::HttpExchange(port_, request);
  }
  HttpResponse GetAs(const std::string& target, const std::string& host) {
    return zb::test::HttpExchange(port_, "GET " + target + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n");
  }

  std::string Login(const std::string& password = "nvl", const std::string& host = "127.0.0.1",
                    const std::string& user = "RAID", const std::string& extraHeaders = "") {
    HttpResponse r = Post("/login.cgi", "func=Auth&user=" + user + "&pwd=" + password, host, extraHeaders);
    if (XmlElementText(r.body, "login") != "yes") return "";
    return XmlElementText(r.body, "session_id");
  }

  // Adds a user with the factory password "nvl" and the given rights to the running server's user
  // file (a password's hash does not depend on the user: RAID's line gives it).
  void AddUserWithFactoryPassword(const std::string& name, int rights) {
    std::string path;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.Path())) {
      if (entry.path().filename() == "nvlzbuser.dat") path = entry.path().string();
    }
    ASSERT_FALSE(path.empty()) << "no user file";
    std::string text;
    ASSERT_TRUE(zb::test::ReadWholeFileText(path, &text));
    const size_t at = text.find("RAID:");
    ASSERT_NE(at, std::string::npos) << text;
    const std::string hash = text.substr(at + 5, text.find(':', at + 5) - at - 5);
    char rightsText[16];
    std::snprintf(rightsText, sizeof rightsText, "%x", rights);
    text += name + ":" + hash + ":" + rightsText + ":0:1:test user\r\n";
    ASSERT_TRUE(folder.WriteFile(path, text));
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  }
};

TEST_F(WebHardeningTest, OnlyLoopbackHostNamesGetSessionsWhileRemoteAccessIsOff) {
  Start();
  const std::string port = std::to_string(port_);
  const struct {
    std::string host;
    bool allowed;
  } cases[] = {
      {"127.0.0.1:" + port, true}, {"localhost", true},       {"LocalHost:" + port, true},
      {"127.9.9.9", true},         {"[::1]:" + port, true},   {"evil.example", false},
      {"evil.example:" + port, false}, {"127.0.0.1.evil.example", false}, {"", false},
      {"localhost.evil.example", false},
  };
  for (const auto& c : cases) {
    const std::string sid = Login();  // one account holds four sessions: a fresh one per case
    ASSERT_FALSE(sid.empty());
    // Logging in with the factory password through a page of another name must not work.
    EXPECT_EQ(!Login("nvl", c.host).empty(), c.allowed) << c.host;
    // Nor may a known session be used under that name.
    const HttpResponse page = GetAs("/0/global.cgi?userid=" + sid, c.host);
    EXPECT_EQ(PageTitle(page.body), c.allowed ? "Global View" : "Login") << c.host;
    if (!c.allowed) {
      EXPECT_EQ(page.body.find(sid), std::string::npos) << c.host;
    }
    const HttpResponse log = GetAs("/nvlzb_nvliop.log?userid=" + sid, c.host);
    EXPECT_EQ(PageTitle(log.body) == "Login", !c.allowed) << c.host;
  }
}

TEST_F(WebHardeningTest, TraySwitchesTheDriverOnlyWithASession) {
  Start("nvlio/scenarios/two-drivers.json");
  const std::string sid = Login();
  ASSERT_FALSE(sid.empty());
  // The local tray (loopback peer and Host) goes without a session, but may not switch.
  HttpResponse r = Post("/0/tray.cgi", "switchname=zbsas&switchid=1");
  EXPECT_EQ(r.status, 200);
  std::string page = zb::test::HttpGet(port_, "/0/global.cgi?userid=" + sid).body;
  EXPECT_NE(page.find("name=\"nvliop\" id=\"1\" did=\"0\" active=\"1\""), std::string::npos) << page;
  EXPECT_EQ(server_.Output().find("[DriverName:zbsas]"), std::string::npos);
  // A switch by GET (a link anyone's page may carry) is no switch either.
  zb::test::HttpGet(port_, "/0/tray.cgi?switchname=zbsas&switchid=1&userid=" + sid);
  zb::test::HttpGet(port_, "/0/Switch.cgi?switchname=zbsas&switchid=1&userid=" + sid);
  page = zb::test::HttpGet(port_, "/0/global.cgi?userid=" + sid).body;
  EXPECT_NE(page.find("name=\"nvliop\" id=\"1\" did=\"0\" active=\"1\""), std::string::npos) << page;
  // With a session, posted, the same request switches.
  Post("/0/tray.cgi", "switchname=zbsas&switchid=1&userid=" + sid);
  page = zb::test::HttpGet(port_, "/0/global.cgi?userid=" + sid).body;
  EXPECT_NE(page.find("name=\"zbsas\" id=\"1\" did=\"1\" active=\"1\""), std::string::npos) << page;
}

TEST_F(WebHardeningTest, RepeatedFailedLoginsAreSlowedAndLoggedWithoutThePassword) {
  Start();
  const std::string wrong = "Guess0fTheDay";
  // Every answer comes at once: the first wrong passwords are checked (a typo or two costs
  // nothing), the next ones of the same user are told to wait (unchecked) until its back-off has
  // passed.
  auto start = Clock::now();
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(Login(wrong).empty());
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(4000)) << "no login is held";
  const HttpResponse told = Post("/login.cgi", "func=Auth&user=RAID&pwd=" + wrong);
  EXPECT_NE(told.body.find("Wait a few seconds, then try again."), std::string::npos) << told.body;
  // Once the back-off has passed the right password gets in.
  start = Clock::now();
  bool in = false;
  while (!in && Clock::now() - start < std::chrono::seconds(30)) {
    in = !Login("nvl").empty();
    if (!in) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(in);

  const std::string out = server_.Output();
  const size_t checked = CountOf(out, "Login failed for user \"RAID\" from 127.0.0.1");
  EXPECT_GE(checked, 3u) << out;
  EXPECT_LE(checked, 4u) << out;
  // The rest were told to wait (and so were right passwords tried during the back-off).
  EXPECT_GE(checked + CountOf(out, "Login refused (too many attempts) for user \"RAID\" from 127.0.0.1"), 8u) << out;
  EXPECT_EQ(out.find(wrong), std::string::npos) << "no password on the console";
}

TEST_F(WebHardeningTest, LoginIsByPostOnlyAndNotFromPagesOfOtherSites) {
  Start();
  const std::string port = std::to_string(port_);
  const std::string host = "127.0.0.1:" + port;  // as a browser names the server
  // A password in the address never logs in (browser history, links of other pages).
  HttpResponse r = GetAs("/login.cgi?func=Auth&user=RAID&pwd=nvl", "127.0.0.1");
  EXPECT_EQ(PageTitle(r.body), "Login");
  EXPECT_EQ(XmlElementText(r.body, "login"), "no") << r.body;
  const struct {
    std::string headers;
    bool allowed;
  } cases[] = {
      {"", true},
      {"Origin: http://127.0.0.1:" + port + "\r\nSec-Fetch-Site: same-origin\r\n", true},
      {"Sec-Fetch-Site: none\r\n", true},
      {"Origin: http://evil.example\r\n", false},
      {"Origin: null\r\nSec-Fetch-Site: same-origin\r\n", true},  // a form of our own pages
      {"Origin: null\r\nSec-Fetch-Site: cross-site\r\n", false},
      {"Origin: http://127.0.0.1:1\r\n", false},
      {"Sec-Fetch-Site: cross-site\r\n", false},
      {"Sec-Fetch-Site: same-site\r\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(!Login("nvl", host, "RAID", c.headers).empty(), c.allowed) << c.headers;
  // Every other post of another site is refused too, even with a live session.
  const std::string sid = Login("nvl", host);
  ASSERT_FALSE(sid.empty());
  EXPECT_EQ(PageTitle(Post("/0/global.cgi", "userid=" + sid, host, "Origin: http://evil.example\r\n").body), "Login");
  EXPECT_EQ(PageTitle(Post("/0/global.cgi", "userid=" + sid, host, "Sec-Fetch-Site: cross-site\r\n").body), "Login");
  EXPECT_EQ(PageTitle(Post("/0/global.cgi", "userid=" + sid, host, "Origin: http://127.0.0.1:" + port + "\r\n").body),
            "Global View");
  EXPECT_EQ(PageTitle(GetAs("/0/global.cgi?userid=" + sid, host).body), "Global View") << "the session lives on";
}

// Another local user guesses for a minute from ever new loopback addresses (and from 127.0.0.1);
// the guesses checked follow the back-off (all its addresses are one user), and at every moment
// the administrator's right password gets in at once.
TEST_F(WebHardeningTest, GuessingFromRotatedLoopbackAddressesIsSlowAndTheRightPasswordGetsIn) {
  if (!zb::test::CanRunAsOtherUser()) GTEST_SKIP() << "needs root to run the guesser as another user";
  Start();
  const auto end = Clock::now() + std::chrono::seconds(60);
  const int port = port_;
  const pid_t child = zb::test::StartAsOtherUser([end, port] {
    std::atomic<int> answers{0};
    std::vector<std::thread> guessers;
    for (int t = 0; t < 2; ++t) {
      guessers.emplace_back([&, t] {
        for (int i = 0; Clock::now() < end; ++i) {
          const std::string from =
              t == 0 ? "127.0.0.1" : "127." + std::to_string(1 + i / 62500 % 250) + "." + std::to_string(i / 250 % 250) +
                                         "." + std::to_string(1 + i % 250);
          if (!ExchangeFrom(from, port, LoginRequest("RAID", "guess" + std::to_string(i))).empty()) ++answers;
        }
      });
    }
    for (auto& t : guessers) t.join();
    return answers.load() >= 30 ? 0 : 1;
  });
  ASSERT_GT(child, 0);
  std::vector<double> waits;
  for (int probe = 0; probe < 6; ++probe) {
    std::this_thread::sleep_until(end - std::chrono::seconds(55 - probe * 10));
    const auto start = Clock::now();
    const std::string answer = ExchangeFrom("127.0.0.1", port_, LoginRequest("RAID", "nvl"));
    waits.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    EXPECT_EQ(XmlElementText(answer, "login"), "yes") << "probe " << probe;
    EXPECT_LT(waits.back(), 5.0) << "probe " << probe;
  }
  EXPECT_EQ(zb::test::WaitForOtherUser(child), 0) << "the guesser got at least 30 answers";
  const std::string out = server_.Output();
  const size_t checked = CountOf(out, "Login failed for user \"RAID\"");
  // Three at once, then 1, 2 and 4 s apart, then one every 8 s.
  EXPECT_LE(checked, 3u + 3u + 60u / 8u + 1u);
}

TEST_F(WebHardeningTest, AFullSessionTableIsNoFailedLoginAndNoAccountFillsIt) {
  Start();
  for (const char* name : {"u1", "u2", "u3", "u4"}) AddUserWithFactoryPassword(name, 0);
  std::vector<std::string> first;
  // An account without any right cannot take the table: it holds four sessions at most.
  for (int i = 0; i < 16; ++i) first.push_back(Login("nvl", "127.0.0.1", "u1"));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(PageTitle(GetAs("/0/global.cgi?userid=" + first[i], "127.0.0.1").body),
                                         i < 12 ? "Login" : "Global View") << i;
  std::vector<std::string> raid;
  for (const char* name : {"RAID", "u2", "u3"}) {
    for (int i = 0; i < 4; ++i) {
      const std::string sid = Login("nvl", "127.0.0.1", name);
      ASSERT_FALSE(sid.empty()) << name << i;
      if (std::string(name) == "RAID") raid.push_back(sid);
    }
  }
  // Sixteen live sessions: a fifth account still gets in, as often as it asks, and is never slowed
  // or counted as a guess. Its logins end sessions of rightless accounts above their share (u1's,
  // used least recently, first), never RAID's (more rights), and once it holds its own share (the
  // table among five accounts: three) its next login ends its own oldest.
  const auto start = Clock::now();
  std::vector<std::string> late;
  for (int i = 0; i < 4; ++i) {
    HttpResponse r = Post("/login.cgi", "func=Auth&user=u4&pwd=nvl");
    EXPECT_EQ(XmlElementText(r.body, "login"), "yes") << i << r.body;
    late.push_back(XmlElementText(r.body, "session_id"));
  }
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(4000));
  int u1Left = 0;
  for (int i = 12; i < 16; ++i) {
    u1Left += PageTitle(GetAs("/0/global.cgi?userid=" + first[i], "127.0.0.1").body) == "Global View" ? 1 : 0;
  }
  EXPECT_EQ(u1Left, 3);
  for (const auto& sid : raid) EXPECT_EQ(PageTitle(GetAs("/0/global.cgi?userid=" + sid, "127.0.0.1").body), "Global View");
  for (size_t i = 0; i < late.size(); ++i) {
    EXPECT_EQ(PageTitle(GetAs("/0/global.cgi?userid=" + late[i], "127.0.0.1").body), i == 0 ? "Login" : "Global View")
        << i;
  }
  EXPECT_EQ(CountOf(server_.Output(), "Login failed"), 0u) << server_.Output();
  EXPECT_EQ(CountOf(server_.Output(), "Login refused"), 0u);
}

// Heads that announce big bodies and then trickle them: they hold no memory before the bytes come,
// a login still gets in, and a body that does not arrive in time ends its connection.
TEST_F(WebHardeningTest, AnnouncedBodiesHoldNothingAndSlowBodiesEnd) {
  Start("", {"NVLZB_BODY_LIMIT_MS=2000"});
  const std::string head = "POST /login.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 1048576\r\n\r\nf";
  std::vector<std::unique_ptr<HttpConnection>> slow;
  for (int i = 0; i < 40; ++i) {
    slow.push_back(std::make_unique<HttpConnection>());
    ASSERT_TRUE(slow.back()->Connect(port_)) << i;
    ASSERT_TRUE(slow.back()->SendRaw(head)) << i;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const HttpResponse login = Post("/login.cgi", "func=Auth&user=RAID&pwd=nvl");
  EXPECT_EQ(login.status, 200);
  EXPECT_EQ(XmlElementText(login.body, "login"), "yes") << login.body.substr(0, 300);
  // One more byte now and then does not keep a body alive past its limit.
  const auto start = Clock::now();
  size_t closed = 0;
  while (closed < slow.size() && Clock::now() - start < std::chrono::seconds(10)) {
    closed = 0;
    for (auto& c : slow) {
      if (!c->IsOpen() || c->WaitPeerClosed(1)) {
        ++closed;
      } else {
        c->SendRaw("a", 100);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_EQ(closed, slow.size());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(8));
}

// Connections that send nothing: each ends at the head limit counted from its accept, and at the
// connection cap the one that waited longest makes room for a newcomer.
TEST_F(WebHardeningTest, SilentConnectionsEndAtTheHeadLimitAndMakeRoomAtTheCap) {
  Start("", {"NVLZB_HEAD_LIMIT_MS=8000"});
  std::vector<std::unique_ptr<HttpConnection>> silent;
  for (int i = 0; i < 256; ++i) {
    silent.push_back(std::make_unique<HttpConnection>());
    ASSERT_TRUE(silent.back()->Connect(port_)) << i;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto start = Clock::now();
  const HttpResponse page = Get("/login.cgi", 5000);
  EXPECT_EQ(page.status, 200) << "a newcomer is served while 256 silent connections are open";
  EXPECT_EQ(PageTitle(page.body), "Login");
  EXPECT_TRUE(silent.front()->WaitPeerClosed(3000)) << "the oldest silent connection made room";
  // The others end at the head limit from their accept, not after the idle limit.
  EXPECT_TRUE(silent.back()->WaitPeerClosed(15000));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(14));
}

// 256 connections each send a head and then trickle its body: at the connection limit the slowest
// body makes room, so the administrator still logs in (long before the bodies' own limit ends them).
TEST_F(WebHardeningTest, SlowBodiesMakeRoomAtTheCapForALogin) {
  Start();
  std::vector<std::unique_ptr<HttpConnection>> slow;
  const std::string head = "POST /login.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 100\r\n\r\nf";
  for (int i = 0; i < 256; ++i) {
    slow.push_back(std::make_unique<HttpConnection>());
    ASSERT_TRUE(slow.back()->Connect(port_)) << i;
    ASSERT_TRUE(slow.back()->SendRaw(head)) << i;
  }
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    while (!stop.load()) {
      for (auto& c : slow) {
        if (c->IsOpen()) c->SendRaw("u", 100);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  const auto start = Clock::now();
  int logins = 0;
  for (int i = 0; i < 3; ++i) {
    std::string sid;
    while (sid.empty() && Clock::now() - start < std::chrono::seconds(40)) sid = Login();
    EXPECT_FALSE(sid.empty()) << "login " << i;
    if (!sid.empty()) ++logins;
  }
  stop = true;
  trickle.join();
  EXPECT_EQ(logins, 3);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(40)) << "the bodies' own limit is 60 s";
}

// One local peer opening more connections than the server has slots (silent ones, or each sending
// a form body fast enough not to count as slow; from one loopback address or many) takes no slot
// from a logged-in session's kept connection, and a new login still gets in.
TEST_F(WebHardeningTest, OnePeerTakesNotEveryConnectionSlot) {
  Start();
  const std::string sid = Login();
  ASSERT_FALSE(sid.empty());
  struct Attack {
    const char* name;
    bool body;
    bool rotateAddresses;
  };
  const Attack attacks[] = {
      {"silent", false, false},
      {"fast bodies", true, false},
      {"fast bodies from many loopback addresses", true, true},
  };
  const std::string head = "POST /login.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 1000000\r\n\r\n";
  const std::string chunk(2048, 'b');
  for (const Attack& attack : attacks) {
    SCOPED_TRACE(attack.name);
    HttpConnection kept;
    ASSERT_TRUE(kept.Connect(port_));
    ASSERT_TRUE(kept.SendRaw(zb::test::BuildGet("/0/global.cgi?userid=" + sid, true)));
    HttpResponse first;
    ASSERT_TRUE(kept.ReadResponse(&first, 30000));
    ASSERT_EQ(PageTitle(first.body), "Global View");

    std::vector<int> fds;
    for (int i = 0; i < 300; ++i) {
      const std::string from = attack.rotateAddresses ? "127.0.1." + std::to_string(1 + i % 250) : "127.0.0.1";
      const int fd = ConnectFrom(from, port_);
      ASSERT_GE(fd, 0) << i;
      if (attack.body) {
        const std::string start = head + chunk;
        (void)::send(fd, start.data(), start.size(), MSG_NOSIGNAL);  // fails when the server closed it
      }
      fds.push_back(fd);
    }
    std::atomic<bool> stop{false};
    std::thread feed([&] {
      while (attack.body && !stop.load()) {
        for (int fd : fds) (void)::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
      }
    });
    // Taken after every attacking connection was accepted: the accept loop takes them in order.
    std::string login;
    const auto start = Clock::now();
    while (login.empty() && Clock::now() - start < std::chrono::seconds(15)) login = Login();
    EXPECT_FALSE(login.empty()) << "no login while one peer holds its connections";

    ASSERT_TRUE(kept.SendRaw(zb::test::BuildGet("/0/global.cgi?userid=" + sid, true)));
    HttpResponse again;
    EXPECT_TRUE(kept.ReadResponse(&again, 30000)) << "the session's kept connection was closed";
    EXPECT_EQ(PageTitle(again.body), "Global View");
    stop = true;
    feed.join();
    for (int fd : fds) ::close(fd);
  }
}

// 32 form bodies of 1 MiB held one byte short of their end fill the body bytes in flight; a logged-in
// session's forms of every size over the small-body size and a login are still served: a held body
// ends to make room. An upload under way, which has received more bytes than any held body but
// holds only its window in memory, is not the one ended.
TEST_F(WebHardeningTest, HeldBodiesLeaveRoomForASessionsFormsAndALogin) {
  Start();
  const std::string sid = Login();
  ASSERT_FALSE(sid.empty());
  const size_t big = 1024 * 1024;
  const std::string part = "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"fw.bin\"\r\n"
                           "Content-Type: application/octet-stream\r\n\r\n" + std::string(3 * big, 'f') + "\r\n--XyZ--\r\n";
  HttpConnection upload;
  ASSERT_TRUE(upload.Connect(port_));
  ASSERT_TRUE(upload.SendRaw("POST /0/setting.cgi?func=UpdateFW&funname=updatelcdfw&ControlId=0&userid=" + sid +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n"
                             "Content-Length: " + std::to_string(part.size()) + "\r\n\r\n" + part.substr(0, 2 * big), 20000));
  const std::string head = "POST /login.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                           std::to_string(big) + "\r\n\r\n";
  std::vector<std::unique_ptr<HttpConnection>> held;
  for (int i = 0; i < 32; ++i) {
    held.push_back(std::make_unique<HttpConnection>());
    ASSERT_TRUE(held.back()->Connect(port_)) << i;
    ASSERT_TRUE(held.back()->SendRaw(head + std::string(big - 1, 'h'), 20000)) << i;
  }
  for (const size_t size : {size_t{8 * 1024 + 1}, size_t{100 * 1024}, big - 100}) {
    const std::string prefix = "userid=" + sid + "&pad=";
    const HttpResponse r = Post("/0/global.cgi", prefix + std::string(size - prefix.size(), 'p'));
    EXPECT_EQ(r.status, 200) << size << " " << r.statusLine;
    EXPECT_EQ(PageTitle(r.body), "Global View") << size;
  }
  EXPECT_FALSE(Login().empty());
  ASSERT_TRUE(upload.SendRaw(part.substr(2 * big), 20000)) << "the upload was ended";
  HttpResponse done;
  EXPECT_TRUE(upload.ReadResponse(&done, 20000)) << "the upload was ended";
  EXPECT_EQ(done.status, 200) << done.statusLine;
}

TEST_F(WebHardeningTest, TrayUnplugNeedsTheTokenOfTheRunFolder) {
  Start();
  const std::string tokenFile = folder.RunDir() + "/traytoken";
  struct stat st;
  ASSERT_EQ(::stat(tokenFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  std::string token;
  ASSERT_TRUE(zb::test::ReadWholeFileText(tokenFile, &token));
  while (!token.empty() && token.back() == '\n') token.pop_back();
  ASSERT_EQ(token.size(), 32u);

  // The session-less tray still reads the device list and the events.
  const std::string list = Post("/0/tray.cgi", "").body;
  ASSERT_EQ(PageTitle(list), "Array Management") << list;
  EXPECT_NE(PageTitle(Post("/0/tray.cgi", "func=GetEvent&queue=1&alarm=1").body), "Login");
  const size_t unplug = list.find("<operation id=\"UnplugDisk\">Unplug</operation>");
  ASSERT_NE(unplug, std::string::npos) << list;
  const size_t disk = list.rfind("<disk id=\"", unplug);
  ASSERT_NE(disk, std::string::npos);
  const std::string id = list.substr(disk + 10, list.find('"', disk + 10) - disk - 10);
  const std::string present = "<disk id=\"" + id + "\"";
  for (const std::string& extra : {std::string(), std::string("&token="), "&token=" + std::string(32, '0'), "&token=" + token + "0"}) {
    const std::string answer = Post("/0/tray.cgi", "userid=&func=UnplugDisk&devid=" + id + extra).body;
    EXPECT_NE(answer.find("Insufficient privilege!"), std::string::npos) << extra << answer;
    EXPECT_NE(Post("/0/tray.cgi", "").body.find(present), std::string::npos) << "removed with \"" << extra << "\"";
  }
  Post("/0/tray.cgi", "userid=&func=UnplugDisk&devid=" + id + "&token=" + token);
  EXPECT_EQ(Post("/0/tray.cgi", "").body.find(present), std::string::npos) << "the token's holder unplugs";
}

TEST_F(WebHardeningTest, DriverSwitchNeedsTheDeviceRightAndTheServedDriverChangesNothing) {
  Start("nvlio/scenarios/two-drivers.json");
  AddUserWithFactoryPassword("viewer", 0);
  const std::string viewer = Login("nvl", "127.0.0.1", "viewer");
  ASSERT_FALSE(viewer.empty());
  Post("/0/Switch.cgi", "userid=" + viewer + "&switchname=zbsas&switchid=1");
  const std::string sid = Login();
  ASSERT_FALSE(sid.empty());
  std::string page = zb::test::HttpGet(port_, "/0/global.cgi?userid=" + sid).body;
  EXPECT_NE(page.find("name=\"nvliop\" id=\"1\" did=\"0\" active=\"1\""), std::string::npos) << page;
  EXPECT_EQ(server_.Output().find("[DriverName:zbsas]"), std::string::npos);
  // The driver already served: no re-open, nothing stopped.
  const size_t opened = CountOf(server_.Output(), "[DriverName:");
  Post("/0/Switch.cgi", "userid=" + sid + "&switchname=nvliop&switchid=0");
  page = zb::test::HttpGet(port_, "/0/global.cgi?userid=" + sid).body;
  EXPECT_NE(page.find("name=\"nvliop\" id=\"1\" did=\"0\" active=\"1\""), std::string::npos) << page;
  EXPECT_EQ(CountOf(server_.Output(), "[DriverName:"), opened) << server_.Output();
}

// Pages are not cached and name their address to no other site (their own posts still carry
// their origin); no answer is shown in another site's frame.
TEST_F(WebHardeningTest, PagesAreNotCachedSendNoReferrerAwayAndAreNeverFramed) {
  Start();
  const struct {
    const char* target;
    bool page;
  } cases[] = {{"/login.cgi", true}, {"/0/global.cgi", true}, {"/login.xsl", false}, {"/missing.htm", false}};
  for (const auto& c : cases) {
    HttpResponse r = zb::test::HttpGet(port_, c.target);
    ASSERT_NE(r.status, 0) << c.target;
    EXPECT_EQ(r.Header("Cache-Control"), c.page ? "no-store" : "") << c.target;
    EXPECT_EQ(r.Header("Referrer-Policy"), c.page ? "same-origin" : "") << c.target;
    EXPECT_EQ(r.Header("X-Frame-Options"), "DENY") << c.target;
    EXPECT_EQ(r.Header("Content-Security-Policy"), "frame-ancestors 'none'") << c.target;
  }
}

TEST_F(WebHardeningTest, ControlCharactersOfARequestCannotForgeConsoleLines) {
  Start();
  Post("/0/a%0aError%20%20%20%20%20%20:%20forged%1b[31m.cgi", "x=1");
  ASSERT_TRUE(zb::test::WaitForPort(port_, 60000));
  for (int i = 0; i < 50 && server_.Output().find("forged") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string out = server_.Output();
  EXPECT_NE(out.find("/a\\x0aError      : forged\\x1b[31m.cgi"), std::string::npos) << out;
  EXPECT_EQ(out.find("\nError      : forged"), std::string::npos);
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
}

TEST_F(WebHardeningTest, RecoveryRecordDownloadNeedsASessionAndSendsTheRecords) {
  Start("nvlio/scenarios/demo.json");
  const std::string sid = Login();
  ASSERT_FALSE(sid.empty());
  ASSERT_EQ(PageTitle(zb::test::HttpGet(port_, "/0/global.cgi?userid=" + sid).body), "Global View");

  EXPECT_EQ(PageTitle(zb::test::HttpGet(port_, "/nvlrec_0.rec").body), "Login");
  EXPECT_EQ(PageTitle(zb::test::HttpGet(port_, "/nvlrec_0.rec?userid=0123456789abcdef0123456789abcdef").body), "Login");
  const std::string file = folder.SystemDir() + "/nvlrec_0.bin";
  struct stat st {};
  EXPECT_NE(::stat(file.c_str(), &st), 0) << "nothing is written for a refused request";

  HttpResponse r = zb::test::HttpGet(port_, "/nvlrec_0.rec?userid=" + sid);
  ASSERT_EQ(r.status, 200) << r.head;
  EXPECT_EQ(r.Header("Content-Type"), "application/octet-stream");  // the ".bin" file it names
  // The download is made in a private file of its own: nothing stays in the data folder, and the
  // recovery list is still backed up where it always is.
  EXPECT_NE(::stat(file.c_str(), &st), 0) << "the download leaves no file behind";
  const std::string list = folder.SystemDir() + "/nvlzbrec.bin";
  ::unlink(list.c_str());
  ASSERT_EQ(PageTitle(zb::test::HttpGet(port_, "/0/recman.cgi?userid=" + sid).body), "Array Management");
  std::string onDisk;
  ASSERT_TRUE(zb::test::ReadWholeFileText(list, &onDisk)) << "the list file is written where it always was";
  EXPECT_EQ(r.body, onDisk);
  EXPECT_NE(::stat(file.c_str(), &st), 0) << "the download changed where the list is backed up";
  ASSERT_FALSE(r.body.empty());
  ASSERT_EQ(r.body.size() % 2048, 0u);
  for (size_t at = 0; at < r.body.size(); at += 2048) {
    EXPECT_EQ(r.body.substr(at, 4), "YRRA") << at;
    EXPECT_EQ(static_cast<unsigned char>(r.body[at + 4]) | static_cast<unsigned char>(r.body[at + 5]) << 8, 2048) << at;
  }
}

TEST_F(WebHardeningTest, ASlowReaderHoldsNobodyElseAndItsAnswerEnds) {
  // A program folder of our own whose images folder holds a large file.
  const std::string program = folder.ProgramDir();
  const std::string root = program + "/webguiroot";
  ASSERT_EQ(::unlink(root.c_str()), 0);
  ASSERT_TRUE(zb::platform::MakeDirs(root + "/images"));
  for (const char* sub : {"xsl", "HTML"}) {
    ASSERT_EQ(::symlink(RepoPath(std::string("webguiroot/") + sub).c_str(), (root + "/" + sub).c_str()), 0);
  }
  const size_t bigBytes = 24 * 1024 * 1024;
  {
    std::ofstream big(root + "/images/big.gif", std::ios::binary);
    std::string block(1 << 20, 'g');
    for (size_t i = 0; i < bigBytes / block.size(); ++i) big.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  // First the answer may take two minutes: another client that waited for it would wait that long.
  Start("", {"NVLZB_ANSWER_LIMIT_MS=120000"});
  {
    HttpConnection slow;
    slow.SetReceiveBuffer(4096);
    ASSERT_TRUE(slow.Connect(port_));
    ASSERT_TRUE(slow.SendRaw(zb::test::BuildGet("/big.gif")));
    ASSERT_TRUE(FirstBytesArrive(slow));  // its answer is being sent and soon stuck
    const auto start = Clock::now();
    HttpResponse other = zb::test::HttpGet(port_, "/login.cgi", 90000);
    EXPECT_EQ(other.status, 200);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(60)) << "the other client waited for the stuck answer";
  }
  ASSERT_TRUE(StopServer());

  // Then 1.5 s: the stuck answer is cut at its limit, so that a client reading it slowly gets less
  // than the whole file before the server closes the connection.
  for (std::string& entry : env_) {
    if (entry.rfind("NVLZB_ANSWER_LIMIT_MS=", 0) == 0) entry = "NVLZB_ANSWER_LIMIT_MS=1500";
  }
  ASSERT_TRUE(StartServer());
  HttpConnection slow;
  slow.SetReceiveBuffer(4096);
  ASSERT_TRUE(slow.Connect(port_));
  ASSERT_TRUE(slow.SendRaw(zb::test::BuildGet("/big.gif")));
  const long received = ReadSlowlyUntilClose(slow, 60000);
  EXPECT_GE(received, 0) << "the answer was not cut";
  EXPECT_LT(received, static_cast<long>(bigBytes));
}

TEST_F(WebHardeningTest, PipelinedRequestsOnAKeptConnectionAreAllAnswered) {
  Start();
  HttpConnection c;
  ASSERT_TRUE(c.Connect(port_));
  ASSERT_TRUE(c.SendRaw(zb::test::BuildGet("/login.xsl", true) + zb::test::BuildGet("/login.cgi", false)));
  HttpResponse first, second;
  ASSERT_TRUE(c.ReadResponse(&first, 30000));
  EXPECT_EQ(first.status, 200);
  ASSERT_TRUE(c.ReadResponse(&second, 30000));
  EXPECT_EQ(PageTitle(second.body), "Login");
}

// A post whose body has no announced length is answered "411 Length Required", not dropped.
TEST_F(WebHardeningTest, APostWithoutALengthIsToldSo) {
  Start();
  const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
  const std::string heads[] = {"Transfer-Encoding: chunked\r\n\r\n9\r\nfunc=Auth\r\n0\r\n\r\n",
                               "Transfer-Encoding: chunked\r\nContent-Length: 9\r\n\r\nfunc=Auth", "\r\n"};
  for (const auto& rest : heads) {
    const HttpResponse r =
        zb::test::HttpExchange(port_, "POST /login.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n" + form + rest, 20000);
    EXPECT_EQ(r.status, 411) << rest;
  }
}

TEST_F(WebHardeningTest, PageViewsAndTrayRequestsRewriteNoSettings) {
  Start();
  const std::string sid = Login();
  ASSERT_FALSE(sid.empty());
  zb::test::HttpGet(port_, "/0/tray.cgi");
  zb::test::HttpGet(port_, "/0/global.cgi?userid=" + sid);
  const std::string ini = folder.ProgramDir() + "/DrvSvr.ini";
  struct stat before {};
  ASSERT_EQ(::stat(ini.c_str(), &before), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(zb::test::HttpGet(port_, "/0/tray.cgi").status, 200);
    EXPECT_EQ(PageTitle(zb::test::HttpGet(port_, "/0/global.cgi?userid=" + sid).body), "Global View");
  }
  struct stat after {};
  ASSERT_EQ(::stat(ini.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "DrvSvr.ini was replaced";
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(WebHardeningTest, NoPrivateTemporaryFolderNoStart) {
  // TMPDIR names a file: no private folder can be made below it.
  const std::string notAFolder = folder.Sub("not-a-folder");
  ASSERT_TRUE(folder.WriteFile(notAFolder, "x"));
  std::vector<std::string> env;
  for (const auto& e : folder.Environment()) {
    if (e.rfind("TMPDIR=", 0) != 0) env.push_back(e);
  }
  env.push_back("TMPDIR=" + notAFolder);
  int port = 0, eventPort = 0;
  ASSERT_TRUE(zb::test::FindFreePorts(&port, &eventPort));
  zb::test::Program server;
  ASSERT_TRUE(server.Start(zb::test::BinaryPath("zbnode"),
                           {"0", "new", std::to_string(port), std::to_string(eventPort), "0", "nvliop"}, env,
                           folder.Sub("zbnode.out")));
  ASSERT_TRUE(server.Wait(10000)) << "the server must not run without its folder";
  EXPECT_EQ(server.ExitCode(), 255);
  EXPECT_NE(server.Output().find("cannot make the private temporary folder " + notAFolder + "/zephon."),
            std::string::npos)
      << server.Output();
  EXPECT_FALSE(zb::test::CanConnect("127.0.0.1", port));
}

}  // namespace

namespace {

// The names in `dir` that start with one of the upload targets' names.
std::string UploadsIn(const std::string& dir) {
  std::string found;
  DIR* folder = ::opendir(dir.c_str());
  if (folder == nullptr) return found;
  while (dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    for (const char* prefix : {"nvllcdfw.bin", "nvlzbbios.bin", "nvlzbrec.bin", "nvlrec_"}) {
      if (name.rfind(prefix, 0) == 0 && name != "nvlzbrec.bin") found += name + " ";
    }
  }
  ::closedir(folder);
  return found;
}

}  // namespace

// An upload is kept only for the page and func that consume it and a controller that exists, and
// none outlives its request: whatever a session posts, no file is left for a later request.
TEST_F(WebHardeningTest, NoUploadOutlivesItsRequest) {
  Start("nvlio/scenarios/demo.json");
  const std::string sid = Login();
  ASSERT_FALSE(sid.empty());
  const std::string image(1024 * 1024, 'i');
  const char* targets[] = {
      "/0/setting.cgi?func=UpdateFW&funname=updatelcdfw&ControlId=99999",  // no such controller
      "/0/setting.cgi?func=UpdateFW&funname=updatelcdfw&ControlId=-1",
      "/0/setting.cgi?func=UpdateFW&funname=updatelcdfw&ControlId=0",      // consumed (and refused)
      "/0/global.cgi?ControlId=con_991",                                    // a page that takes none
      "/0/devman.cgi?func=UpgradeFirmware&ControlId=controller_999",
      "/0/devman.cgi?func=UpgradeFirmware&ControlId=controller_0",        // consumed (and refused)
      "/0/recman.cgi?func=Backup&funname=rebackup&ControlId=3",
      "/0/recman.cgi?func=Refresh&funname=rebackup&ControlId=0",
  };
  for (const char* target : targets) {
    const HttpResponse r = Upload(std::string(target) + "&userid=" + sid, "upfile", "image.bin", image);
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_EQ(UploadsIn(folder.ProgramDir()) + UploadsIn(folder.SystemDir()), "") << target;
  }
  // A restore by GET never reads a file that is lying where an upload would be.
  ASSERT_TRUE(folder.WriteFile(folder.SystemDir() + "/nvlzbrec.bin0", std::string(32768, 'x')));
  const std::string page = Get("/0/recman.cgi?func=Backup&funname=rebackup&ControlId=0&userid=" + sid).body;
  EXPECT_NE(page.find("Nothing was changed: an action is taken only from a form of these pages"), std::string::npos)
      << page;
}

// An upload's head is refused before its body is read unless the session has the right its
// target needs: a user without rights stores nothing, whatever it announces.
TEST_F(WebHardeningTest, UploadsNeedTheRightOfTheirTarget) {
  Start("nvlio/scenarios/demo.json");
  AddUserWithFactoryPassword("viewer", 0);
  const std::string viewer = Login("nvl", "127.0.0.1", "viewer");
  ASSERT_FALSE(viewer.empty());
  const char* targets[] = {
      "/0/recman.cgi?func=Backup&funname=rebackup&ControlId=0",
      "/0/setting.cgi?func=UpdateFW&funname=updatelcdfw&ControlId=0",
      "/0/devman.cgi?func=UpgradeFirmware&ControlId=controller_0",
      "/0/devman.cgi?func=UpgradevzFirmware&ControlId=con_0&EnclosureId=0",
  };
  for (const char* target : targets) {
    HttpConnection c;
    ASSERT_TRUE(c.Connect(port_));
    // The head alone: an admitted upload would wait for its 8 MB body; a refused one is answered.
    ASSERT_TRUE(c.SendRaw(std::string("POST ") + target + "&userid=" + viewer +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n"
                          "Content-Length: 8000000\r\n\r\n"));
    HttpResponse r;
    EXPECT_TRUE(c.ReadResponse(&r, 20000)) << target;
    EXPECT_EQ(r.status, 200) << target;
  }
}

// The settings file may hold the initial password: one that an earlier version left readable by
// everyone is tightened at start, and a rewrite keeps it so.
TEST_F(WebHardeningTest, TheSettingsFileIsReadByNobodyElse) {
  const std::string ini = folder.ProgramDir() + "/DrvSvr.ini";
  ASSERT_TRUE(folder.WriteFile(ini, "[Default Card]\nInitial Password=Factory-Secret-2026!\n"));
  ASSERT_EQ(::chmod(ini.c_str(), 0666), 0);
  Start();
  struct stat st {};
  ASSERT_EQ(::stat(ini.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0037, 0u) << std::oct << (st.st_mode & 0777);
}

// A new installation's settings file, which the server makes itself at its first start, is its
// user's alone (not merely closed to others): the initial password may be put there later.
TEST_F(WebHardeningTest, TheSettingsFileTheServerMakesIsItsUsersAlone) {
  const std::string ini = folder.ProgramDir() + "/DrvSvr.ini";
  ::unlink(ini.c_str());
  Start();
  struct stat st {};
  ASSERT_EQ(::stat(ini.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << std::oct << (st.st_mode & 0777);
}

// Every data file of the server (event log, user file, recovery list, task file, mail settings)
// is its user's alone, also an event log an earlier version left readable by everyone.
TEST_F(WebHardeningTest, EveryDataFileIsTheServersUsersAlone) {
  const std::string log = folder.SystemDir() + "/nvlzb_nvliop.log";
  ASSERT_TRUE(folder.WriteFile(log, ""));
  ASSERT_EQ(::chmod(log.c_str(), 0644), 0);
  Start("nvlio/scenarios/demo.json", {"NVLZB_MONITOR_PASS_MS=200"});
  const std::string sid = Login();
  ASSERT_FALSE(sid.empty());
  ASSERT_EQ(PageTitle(zb::test::HttpGet(port_, "/0/recman.cgi?userid=" + sid).body), "Array Management");
  ASSERT_EQ(Sim({"fail-disk", "ZBD00001"}), 0);  // an event for the log
  struct stat st {};
  for (int i = 0; i < 200 && (::stat(log.c_str(), &st) != 0 || st.st_size == 0); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_GT(st.st_size, 0) << "no event was logged";
  std::string modes;
  DIR* dir = ::opendir(folder.SystemDir().c_str());
  ASSERT_NE(dir, nullptr);
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "DrvSvr.ini") continue;  // the shared settings file the local clients read
    struct stat file {};
    if (::stat((folder.SystemDir() + "/" + name).c_str(), &file) != 0 || !S_ISREG(file.st_mode)) continue;
    char line[128];
    std::snprintf(line, sizeof line, "%s %o; ", name.c_str(), static_cast<unsigned>(file.st_mode & 0777));
    modes += line;
  }
  ::closedir(dir);
  for (const char* name : {"nvlzb_nvliop.log", "nvlzbrec.bin", "nvlzbuser.dat"}) {
    EXPECT_NE(modes.find(std::string(name) + " 600;"), std::string::npos) << name << ": " << modes;
  }
  size_t loose = 0;
  for (size_t at = modes.find(' '); at != std::string::npos; at = modes.find(' ', at + 1)) {
    if (modes.compare(at + 1, 4, "600;") != 0 && std::isdigit(static_cast<unsigned char>(modes[at + 1]))) ++loose;
  }
  EXPECT_EQ(loose, 0u) << modes;
}

namespace {

// The value of a key of DrvSvr.ini's "Connection Options" as the file holds it; "<missing>".
std::string ConnectionKey(const std::string& ini, const std::string& key) {
  std::ifstream in(ini);
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') inSection = line == "[Connection Options]";
    if (inSection && line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return "<missing>";
}

}  // namespace

// The server started on a port of its own writes that port as "Current System Port", so the local
// clients reach it; the file it makes holds "Remote Access", so a change on the settings page is
// stored instead of failing with "Failed to set system configuration.".
TEST_F(WebHardeningTest, TheStartRecordsItsPortAndTheSettingsPageCanStoreChanges) {
  const std::string ini = folder.ProgramDir() + "/DrvSvr.ini";
  ::unlink(ini.c_str());
  Start("nvlio/scenarios/demo.json");
  // Written right after the listener opened: the port may answer a moment before.
  for (int i = 0; i < 100 && (ConnectionKey(ini, "Current System Port") != std::to_string(port_) ||
                              ConnectionKey(ini, "Remote Access") == "<missing>");
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(ConnectionKey(ini, "Current System Port"), std::to_string(port_));
  EXPECT_EQ(ConnectionKey(ini, "Remote Access"), "0") << "the running server's choice";
  const std::string sid = Login();
  ASSERT_FALSE(sid.empty());
  const int wanted = port_ == 65000 ? 65001 : 65000;
  const std::string page =
      Post("/0/setting.cgi", "userid=" + sid + "&func=SetSecurity&port=" + std::to_string(wanted) + "&localhost=0").body;
  EXPECT_NE(page.find("System configuration changed"), std::string::npos) << page.substr(0, 2000);
  EXPECT_EQ(ConnectionKey(ini, "System Port"), std::to_string(wanted));
}
