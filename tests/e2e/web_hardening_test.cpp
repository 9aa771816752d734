// The running server against hostile and slow clients: DNS rebinding, the tray's driver switch,
// login guessing, page headers, forged console lines, the recovery-record download, a client that
// stops reading and pipelined requests.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/folders.h"
#include "tests/support/free_port.h"
#include "tests/support/http_client.h"
#include "tests/support/program_launcher.h"
#include "tests/support/temp_folder.h"
#include "tests/support/zbnode_machine.h"

namespace {

using zb::test::HttpConnection;
using zb::test::HttpResponse;
using Clock = std::chrono::steady_clock;

std::string Repo(const std::string& relative) { return std::string(ZB_SOURCE_DIR) + "/" + relative; }

std::string ElementText(const std::string& xml, const std::string& name) {
  const std::string open = "<" + name + ">";
  size_t at = xml.find(open);
  if (at == std::string::npos) return "";
  at += open.size();
  size_t end = xml.find("</" + name + ">", at);
  return end == std::string::npos ? "" : xml.substr(at, end - at);
}

std::string Title(const std::string& xml) {
  size_t at = xml.find("<nvl_keepwell_page title=\"");
  if (at == std::string::npos) return "";
  at += 26;
  return xml.substr(at, xml.find('"', at) - at);
}

class WebHardeningTest : public zb::test::ZbnodeMachineTest {
 protected:
  void Start(const std::string& scenario = "", const std::vector<std::string>& extraEnv = {}) {
    for (const auto& e : extraEnv) AddEnvironment(e);
    if (!scenario.empty()) UseScenario(Repo(scenario));
    ASSERT_TRUE(StartServer());
  }

  HttpResponse Post(const std::string& target, const std::string& body, const std::string& host = "127.0.0.1") {
    const std::string request = "POST " + target + " HTTP/1.0\r\nHost: " + host +
                                "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    return zb::test::HttpExchange(port_, request);
  }
  HttpResponse GetAs(const std::string& target, const std::string& host) {
    return zb::test::HttpExchange(port_, "GET " + target + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n");
  }

  std::string Login(const std::string& password = "nvl", const std::string& host = "127.0.0.1") {
    HttpResponse r = Post("/login.cgi", "func=Auth&user=RAID&pwd=" + password, host);
    if (ElementText(r.body, "login") != "yes") return "";
    return ElementText(r.body, "session_id");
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
    EXPECT_EQ(Title(page.body), c.allowed ? "Global View" : "Login") << c.host;
    if (!c.allowed) {
      EXPECT_EQ(page.body.find(sid), std::string::npos) << c.host;
    }
    const HttpResponse log = GetAs("/nvlzb_nvliop.log?userid=" + sid, c.host);
    EXPECT_EQ(Title(log.body) == "Login", !c.allowed) << c.host;
  }
}

TEST_F(WebHardeningTest, TraySwitchesTheDriverOnlyWithASession) {
  Start("nvlio/scenarios/two-drivers.json");
  const std::string sid = Login();
  ASSERT_FALSE(sid.empty());
  // The local tray (loopback peer and Host) goes without a session, but may not switch.
  HttpResponse r = zb::test::HttpGet(port_, "/0/tray.cgi?switchname=zbsas&switchid=1");
  EXPECT_EQ(r.status, 200);
  std::string page = zb::test::HttpGet(port_, "/0/global.cgi?userid=" + sid).body;
  EXPECT_NE(page.find("name=\"nvliop\" id=\"1\" did=\"0\" active=\"1\""), std::string::npos) << page;
  EXPECT_EQ(server_.Output().find("[DriverName:zbsas]"), std::string::npos);
  // With a session the same request switches.
  zb::test::HttpGet(port_, "/0/tray.cgi?switchname=zbsas&switchid=1&userid=" + sid);
  page = zb::test::HttpGet(port_, "/0/global.cgi?userid=" + sid).body;
  EXPECT_NE(page.find("name=\"zbsas\" id=\"1\" did=\"1\" active=\"1\""), std::string::npos) << page;
}

TEST_F(WebHardeningTest, RepeatedFailedLoginsAreThrottledAndLoggedWithoutThePassword) {
  Start();
  const std::string wrong = "Guess0fTheDay";
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(Login(wrong).empty());
  const auto start = Clock::now();
  EXPECT_TRUE(Login(wrong).empty());  // the sixth failure starts a block of one second
  EXPECT_TRUE(Login("nvl").empty()) << "even the right password is refused while blocked";
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(900)) << "a refusal answers at once";
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_FALSE(Login("nvl").empty()) << "after the block the right password works again";

  const std::string out = server_.Output();
  size_t lines = 0;
  for (size_t at = out.find("Login failed for user \"RAID\" from 127.0.0.1"); at != std::string::npos;
       at = out.find("Login failed for user \"RAID\" from 127.0.0.1", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 6u) << out;
  EXPECT_NE(out.find("Login refused (too many failures) for user \"RAID\" from 127.0.0.1"), std::string::npos);
  EXPECT_EQ(out.find(wrong), std::string::npos) << "no password on the console";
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
  EXPECT_EQ(ElementText(login.body, "login"), "yes") << login.body.substr(0, 300);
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
  EXPECT_EQ(Title(page.body), "Login");
  EXPECT_TRUE(silent.front()->WaitPeerClosed(3000)) << "the oldest silent connection made room";
  // The others end at the head limit from their accept, not after the idle limit.
  EXPECT_TRUE(silent.back()->WaitPeerClosed(15000));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(14));
}

TEST_F(WebHardeningTest, PagesAreNotCachedAndSendNoReferrer) {
  Start();
  const struct {
    const char* target;
    bool page;
  } cases[] = {{"/login.cgi", true}, {"/0/global.cgi", true}, {"/login.xsl", false}};
  for (const auto& c : cases) {
    HttpResponse r = zb::test::HttpGet(port_, c.target);
    ASSERT_EQ(r.status, 200) << c.target;
    EXPECT_EQ(r.Header("Cache-Control"), c.page ? "no-store" : "") << c.target;
    EXPECT_EQ(r.Header("Referrer-Policy"), c.page ? "no-referrer" : "") << c.target;
  }
}

TEST_F(WebHardeningTest, ControlCharactersOfARequestCannotForgeConsoleLines) {
  Start();
  Post("/0/a%0aError%20%20%20%20%20%20:%20forged%1b[31m.cgi", "x=1");
  ASSERT_TRUE(zb::test::WaitForPort(port_, 2000));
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
  ASSERT_EQ(Title(zb::test::HttpGet(port_, "/0/global.cgi?userid=" + sid).body), "Global View");

  EXPECT_EQ(Title(zb::test::HttpGet(port_, "/nvlrec_0.rec").body), "Login");
  EXPECT_EQ(Title(zb::test::HttpGet(port_, "/nvlrec_0.rec?userid=0123456789abcdef0123456789abcdef").body), "Login");
  const std::string file = folder.SystemDir() + "/nvlrec_0.bin";
  struct stat st {};
  EXPECT_NE(::stat(file.c_str(), &st), 0) << "nothing is written for a refused request";

  HttpResponse r = zb::test::HttpGet(port_, "/nvlrec_0.rec?userid=" + sid);
  ASSERT_EQ(r.status, 200) << r.head;
  EXPECT_EQ(r.Header("Content-Type"), "application/octet-stream");  // the ".bin" file it names
  std::string onDisk;
  ASSERT_TRUE(zb::test::ReadWholeFileText(file, &onDisk));
  EXPECT_EQ(r.body, onDisk);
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
    ASSERT_EQ(::symlink(Repo(std::string("webguiroot/") + sub).c_str(), (root + "/" + sub).c_str()), 0);
  }
  const size_t bigBytes = 24 * 1024 * 1024;
  {
    std::ofstream big(root + "/images/big.gif", std::ios::binary);
    std::string block(1 << 20, 'g');
    for (size_t i = 0; i < bigBytes / block.size(); ++i) big.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  Start("", {"NVLZB_ANSWER_LIMIT_MS=1500"});

  HttpConnection slow;
  slow.SetReceiveBuffer(4096);
  ASSERT_TRUE(slow.Connect(port_));
  ASSERT_TRUE(slow.SendRaw(zb::test::BuildGet("/big.gif")));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // its answer is stuck in sending

  const auto start = Clock::now();
  HttpResponse other = zb::test::HttpGet(port_, "/login.cgi", 5000);
  EXPECT_EQ(other.status, 200);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000)) << "the other client did not wait";

  // The stuck answer is cut at its limit: reading now gets less than the whole file.
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  std::string received;
  slow.ReadUntilClose(&received, 5000);
  EXPECT_LT(received.size(), bigBytes);
}

TEST_F(WebHardeningTest, PipelinedRequestsOnAKeptConnectionAreAllAnswered) {
  Start();
  HttpConnection c;
  ASSERT_TRUE(c.Connect(port_));
  ASSERT_TRUE(c.SendRaw(zb::test::BuildGet("/login.xsl", true) + zb::test::BuildGet("/login.cgi", false)));
  HttpResponse first, second;
  ASSERT_TRUE(c.ReadResponse(&first, 3000));
  EXPECT_EQ(first.status, 200);
  ASSERT_TRUE(c.ReadResponse(&second, 3000));
  EXPECT_EQ(Title(second.body), "Login");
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
    EXPECT_EQ(Title(zb::test::HttpGet(port_, "/0/global.cgi?userid=" + sid).body), "Global View");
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
