// zbnode end to end against the simulated controller: login and sessions, the global view, the
// offline page and the driver coming back, the local tray rule, driver switching, downloads and
// uploads that need a session, and the stop with its care for running array tasks.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/named_event.h"
#include "tests/support/eventually.h"
#include "tests/support/free_port.h"
#include "tests/support/http_client.h"
#include "tests/support/page_text.h"
#include "tests/support/program_launcher.h"
#include "tests/support/temp_folder.h"

namespace {

using zb::test::CountOf;
using zb::test::PageTitle;
using zb::test::XmlElementText;
using zb::test::RepoPath;

using namespace std::chrono_literals;
using zb::test::HttpResponse;

constexpr const char* kLoginFailed = "Login failed.";

// Polls `check` every 20 ms up to timeout.
using zb::test::Eventually;

class LifeTest : public zb::test::TempFolderTest {
 protected:
  // Starts zbnode for `driver` on a free port; the monitor runs a pass every 100 ms and the session
  // clock reads the offset file of the test folder.
  void StartServer(const std::string& scenario = "", const std::string& driver = "nvliop", int port = 0) {
    int eventPort = 0;
    ASSERT_TRUE(zb::test::FindFreePorts(&port_, &eventPort));
    if (port != 0) port_ = port;
    clockFile_ = folder.Sub("clock-offset");
    SetClockOffset(0);
    env_ = folder.Environment();
    env_.push_back("NVLZB_MONITOR_PASS_MS=100");
    env_.push_back("NVLZB_SESSION_CLOCK_FILE=" + clockFile_);
    if (!scenario.empty()) {
      env_.push_back("NVLIO_SCENARIO=" + (scenario[0] == '/' ? scenario : RepoPath(scenario)));
      ASSERT_EQ(Sim({"reset"}), 0);
    }
    ASSERT_TRUE(server_.Start(zb::test::BinaryPath("zbnode"),
                              {"0", "new", std::to_string(port_), std::to_string(eventPort), "0", driver}, env_,
                              folder.Sub("zbnode.out")));
    ASSERT_TRUE(zb::test::WaitForPort(port_, 60000)) << server_.Output() << server_.ErrorOutput();
  }

  void SetClockOffset(long seconds) { ASSERT_TRUE(folder.WriteFile(clockFile_, std::to_string(seconds) + "\n")); }
  // Stops the sessions' clock at `seconds` (the server's own clock counts whole seconds of the
  // machine's monotonic clock, which MonotonicSeconds reads as well).
  void SetClockAt(long long seconds) { ASSERT_TRUE(folder.WriteFile(clockFile_, "=" + std::to_string(seconds) + "\n")); }
  static long long MonotonicSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }

  // Runs nvlsim with the server's environment; its exit status.
  int Sim(const std::vector<std::string>& args, std::string* output = nullptr) {
    zb::test::Program sim;
    std::string out = folder.Sub("nvlsim.out");
    if (!sim.Start(zb::test::BinaryPath("nvlsim"), args, env_.empty() ? folder.Environment() : env_, out)) return -1;
    if (!sim.Wait(20000)) return -1;
    if (output) *output = sim.Output();
    return sim.ExitCode();
  }

  HttpResponse Post(const std::string& target, const std::string& body, const std::string& host = "127.0.0.1") {
    std::string request = "POST " + target + " HTTP/1.0\r\nHost: " + host +
                          "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body;
    return zb::test::HttpExchange(port_, request);
  }
  HttpResponse Get(const std::string& target) { return zb::test::HttpGet(port_, target); }

  // Logs in as RAID with the factory password; the new session id, or "".
  std::string Login(const std::string& password = "nvl", std::string* page = nullptr) {
    HttpResponse r = Post("/login.cgi", "func=Auth&user=RAID&pwd=" + password);
    if (page) *page = r.body;
    if (XmlElementText(r.body, "login") != "yes") return "";
    return XmlElementText(r.body, "session_id");
  }

  std::string Page(const std::string& cgi, const std::string& sid, const std::string& more = "") {
    return Get("/0/" + cgi + "?userid=" + sid + more).body;
  }
  // A switch changes the server: posted, as the pages' driver list posts it.
  std::string Switch(const std::string& sid, const std::string& more) {
    return Post("/0/Switch.cgi", "userid=" + sid + more).body;
  }

  void Stop(int* exitCode) {
    ASSERT_TRUE(server_.Signal(SIGTERM));
    ASSERT_TRUE(server_.Wait(15000)) << server_.Output();
    *exitCode = server_.ExitCode();
  }

  zb::test::Program server_;
  int port_ = 0;
  std::string clockFile_;
  std::vector<std::string> env_;
};

TEST_F(LifeTest, LoginGlobalViewLogout) {
  StartServer();
  // Without a session every page is the login page, its session block naming nobody.
  std::string page = Get("/global.cgi").body;
  EXPECT_EQ(PageTitle(page), "Login");
  EXPECT_EQ(XmlElementText(page, "login"), "no");
  EXPECT_EQ(XmlElementText(page, "session_id"), "administrator");

  std::string failed;
  EXPECT_EQ(Login("wrong", &failed), "");
  EXPECT_EQ(PageTitle(failed), "Login");
  EXPECT_NE(failed.find(kLoginFailed), std::string::npos) << failed;
  EXPECT_EQ(XmlElementText(failed, "login"), "no");

  std::string sid = Login();
  ASSERT_EQ(sid.size(), 32u);
  page = Page("global.cgi", sid);
  EXPECT_EQ(PageTitle(page), "Global View") << page;
  EXPECT_EQ(XmlElementText(page, "PhysicalDriver"), "8");
  EXPECT_EQ(XmlElementText(page, "host_adtmod"), "ZephonBay 5805A");
  EXPECT_EQ(XmlElementText(page, "login"), "yes");
  EXPECT_EQ(XmlElementText(page, "session_id"), sid);
  EXPECT_NE(page.find("name=\"nvliop\""), std::string::npos);
  // An unknown cgi name with a session is answered with the global view too.
  EXPECT_EQ(PageTitle(Page("nosuch.cgi", sid)), "Global View");

  page = Post("/login.cgi", "func=Logout&userid=" + sid).body;
  EXPECT_EQ(PageTitle(page), "Login");
  EXPECT_EQ(XmlElementText(page, "login"), "no");
  EXPECT_EQ(PageTitle(Page("global.cgi", sid)), "Login");

  // The session id never reaches the console.
  EXPECT_EQ(server_.Output().find(sid), std::string::npos);
  EXPECT_EQ(server_.ErrorOutput().find(sid), std::string::npos);
}

TEST_F(LifeTest, IdleSessionExpiresAfter300Seconds) {
  StartServer();
  // The clock stands still between the steps: a second that passes between the login and the next
  // page (on a busy machine, or a whole second that begins between them) does not count.
  const long long base = MonotonicSeconds();
  SetClockAt(base);
  std::string sid = Login();
  ASSERT_FALSE(sid.empty());
  // Each use refreshes the idle timer: 300 idle seconds are still fine, 301 are not.
  SetClockAt(base + 300);
  EXPECT_EQ(PageTitle(Page("global.cgi", sid)), "Global View");
  SetClockAt(base + 300 + 301);
  std::string page = Page("global.cgi", sid);
  EXPECT_EQ(PageTitle(page), "Login");
  EXPECT_NE(page.find("Time out. Please login again."), std::string::npos) << page;
  // A new login works at the new time.
  std::string again = Login();
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(PageTitle(Page("global.cgi", again)), "Global View");
}

TEST_F(LifeTest, AnAccountHoldsAtMostAQuarterOfTheSessions) {
  StartServer();
  std::vector<std::string> sids;
  for (int i = 0; i < 16; ++i) {
    sids.push_back(Login());
    ASSERT_FALSE(sids.back().empty()) << i;
  }
  // Every login past the account's four sessions ended its oldest one.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(PageTitle(Page("global.cgi", sids[i])), i < 12 ? "Login" : "Global View") << i;
  // Ending one session makes room again; expired sessions make room too.
  Post("/login.cgi", "func=Logout&userid=" + sids[15]);
  EXPECT_FALSE(Login().empty());
  EXPECT_EQ(PageTitle(Page("global.cgi", sids[12])), "Global View");
  SetClockOffset(400);
  EXPECT_FALSE(Login().empty());
}

TEST_F(LifeTest, OfflinePageWhileDriverLostAndMonitorBringsItBack) {
  StartServer();
  std::string sid = Login();
  ASSERT_FALSE(sid.empty());
  ASSERT_EQ(PageTitle(Page("global.cgi", sid)), "Global View");
  const std::string opened = "[DriverName:nvliop], scsinum:0";

  ASSERT_EQ(Sim({"lose-driver"}), 0);
  std::string page = Page("global.cgi", sid);
  EXPECT_EQ(PageTitle(page), "offline") << page;
  EXPECT_EQ(XmlElementText(page, "Info"), "nvliop");
  EXPECT_NE(page.find("href=\"offline.xsl\""), std::string::npos);
  // The session survives the driver's absence.
  EXPECT_EQ(XmlElementText(page, "login"), "yes");
  EXPECT_EQ(PageTitle(Page("global.cgi", sid)), "offline");

  // The monitor re-opens the driver by itself, without a page request and without a restart, even
  // though a page request has re-opened it before.
  size_t before = CountOf(server_.Output(), opened);
  ASSERT_EQ(Sim({"restore-driver"}), 0);
  EXPECT_TRUE(Eventually([&] { return CountOf(server_.Output(), opened) > before; })) << server_.Output();
  page = Page("global.cgi", sid);
  EXPECT_EQ(PageTitle(page), "Global View") << page;
  EXPECT_EQ(XmlElementText(page, "PhysicalDriver"), "8");

  // And once more: a second loss is noticed and repaired by the monitor as well.
  ASSERT_EQ(Sim({"lose-driver"}), 0);
  EXPECT_EQ(PageTitle(Page("global.cgi", sid)), "offline");
  before = CountOf(server_.Output(), opened);
  ASSERT_EQ(Sim({"restore-driver"}), 0);
  EXPECT_TRUE(Eventually([&] { return CountOf(server_.Output(), opened) > before; }));
  EXPECT_TRUE(server_.Running());
}

TEST_F(LifeTest, TrayWithoutSessionOnlyForLoopbackHost) {
  StartServer();
  struct Case {
    std::string host;
    bool admitted;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.0.0.1:" + std::to_string(port_), true},
      {"localhost", true},
      {"LocalHost:7404", true},
      {"127.8.9.10", true},
      {"[::1]:80", true},
      {"example.com", false},
      {"127.0.0.1.example.com", false},
      {"localhost.example.com", false},
      {"127.0.0.1:80x", false},
      {"10.0.0.1", false},
      {"", false},
  };
  for (const Case& c : cases) {
    std::string page = Post("/0/tray.cgi", "", c.host).body;
    // The tray program's empty post asks for the device list: the array page.
    EXPECT_EQ(PageTitle(page), c.admitted ? "Array Management" : "Login") << "Host: " << c.host << "\n" << page;
  }
  // Other cgi names never go without a session, whatever the Host header says.
  EXPECT_EQ(PageTitle(Post("/0/global.cgi", "", "127.0.0.1").body), "Login");
}

TEST_F(LifeTest, EventLogDownloadNeedsSession) {
  StartServer();
  HttpResponse r = Get("/nvlzb_nvliop.log");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(PageTitle(r.body), "Login") << r.body;
  std::string sid = Login();
  ASSERT_FALSE(sid.empty());
  r = Get("/nvlzb_nvliop.log?userid=" + sid);
  EXPECT_NE(PageTitle(r.body), "Login");
  // The recovery and metadata-dump downloads are answered only after the session check as well;
  // a dump that names no disk is its header alone.
  EXPECT_EQ(PageTitle(Get("/x.rec").body), "Login");
  EXPECT_EQ(PageTitle(Get("/x.dump").body), "Login");
  r = Get("/x.dump?userid=" + sid);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.size(), 128u);
}

TEST_F(LifeTest, UploadReachesItsTargetOnlyWithASession) {
  StartServer();
  // A recovery list restore names "nvlzbrec.bin<ControlId>" in the data folder (the system folder);
  // the page that consumes it answers whether it got the upload, and none stays behind.
  const std::string target = folder.SystemDir() + "/nvlzbrec.bin0";
  auto upload = [&](const std::string& userid, const std::string& host) {
    std::string part = "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"r.bin\"\r\n"
                       "Content-Type: application/octet-stream\r\n\r\nRECOVERY-DATA\r\n--XyZ--\r\n";
    std::string request = "POST /0/recman.cgi?func=Backup&funname=rebackup&ControlId=0" +
                          (userid.empty() ? std::string() : "&userid=" + userid) + " HTTP/1.0\r\nHost: " + host +
                          "\r\nContent-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: " +
                          std::to_string(part.size()) + "\r\n\r\n" + part;
    return zb::test::HttpExchange(port_, request).body;
  };
  const std::string read = "it is not the recover list";  // the upload reached the page
  struct stat st;
  EXPECT_EQ(upload("", "127.0.0.1").find(read), std::string::npos);
  EXPECT_EQ(upload("", "example.com").find(read), std::string::npos);
  EXPECT_EQ(upload("0123456789abcdef0123456789abcdef", "example.com").find(read), std::string::npos);
  EXPECT_NE(stat(target.c_str(), &st), 0);

  std::string sid = Login();
  ASSERT_FALSE(sid.empty());
  // While remote access is off, a session is good only under a loopback Host name.
  EXPECT_EQ(upload(sid, "example.com").find(read), std::string::npos);
  const std::string page = upload(sid, "127.0.0.1");
  EXPECT_NE(page.find(read), std::string::npos) << page;
  EXPECT_NE(stat(target.c_str(), &st), 0) << "the upload ends with its request";
}

TEST_F(LifeTest, SwitchBetweenDriverInstances) {
  StartServer("nvlio/scenarios/two-drivers.json");
  std::string sid = Login();
  ASSERT_FALSE(sid.empty());
  std::string page = Page("global.cgi", sid);
  ASSERT_NE(page.find("name=\"nvliop\" id=\"1\" did=\"0\" active=\"1\""), std::string::npos) << page;
  EXPECT_EQ(XmlElementText(page, "host_adtmod"), "ZephonBay 5805A");

  // Refused switches change nothing: names outside the driver table, ports of another driver,
  // malformed ports.
  for (const char* query : {"&switchname=nosuch&switchid=1", "&switchname=zbsas&switchid=2",
                            "&switchname=zbsas&switchid=-1", "&switchname=zbsas&switchid=1x",
                            "&switchname=..%2F..%2Fetc&switchid=1"}) {
    page = Switch(sid, query);
    EXPECT_EQ(PageTitle(page), "Global View") << query;
    EXPECT_NE(page.find("did=\"0\" active=\"1\""), std::string::npos) << query << page;
  }

  page = Switch(sid, "&switchname=zbsas&switchid=1");
  EXPECT_EQ(PageTitle(page), "Global View") << page;
  page = Page("global.cgi", sid);
  EXPECT_NE(page.find("name=\"zbsas\" id=\"1\" did=\"1\" active=\"1\""), std::string::npos) << page;
  EXPECT_EQ(XmlElementText(page, "host_adtmod"), "ZephonBay 5862T");
  EXPECT_NE(server_.Output().find("[DriverName:zbsas], scsinum:1"), std::string::npos);

  // Another port of the running driver, then back to the first driver.
  Switch(sid, "&switchname=zbsas&switchid=3");
  page = Page("global.cgi", sid);
  EXPECT_NE(page.find("did=\"3\" active=\"1\""), std::string::npos) << page;
  EXPECT_EQ(XmlElementText(page, "host_adtmod"), "ZephonBay 5207TS");
  Switch(sid, "&switchname=nvliop&switchid=0");
  page = Page("global.cgi", sid);
  EXPECT_NE(page.find("name=\"nvliop\" id=\"1\" did=\"0\" active=\"1\""), std::string::npos) << page;
  EXPECT_EQ(XmlElementText(page, "host_adtmod"), "ZephonBay 5805A");
}

// The scenario with arrays in every state, its driver's capability flags set to `flags`.
std::string ArrayScenarioWithFlags(const zb::test::TempFolder& folder, int flags) {
  std::string text;
  EXPECT_TRUE(zb::test::ReadWholeFileText(RepoPath("nvlio/scenarios/array-states.json"), &text));
  const std::string version = "\"version\": \"0x02010000\",";
  size_t at = text.find(version);
  EXPECT_NE(at, std::string::npos);
  text.insert(at + version.size(), " \"caps\": {\"flags\": " + std::to_string(flags) + "},");
  std::string path = folder.Sub("arrays-" + std::to_string(flags) + ".json");
  EXPECT_TRUE(folder.WriteFile(path, text));
  return path;
}

TEST_F(LifeTest, StopPausesRunningArrayTasksUnlessTheDriverDoes) {
  struct Case {
    int flags;
    bool paused;
  } cases[] = {
      {0x19, true},   // the driver leaves its background tasks running: the server pauses them
      {0x1B, false},  // flag 0x02: the driver stops them itself, the server sends nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    StartServer(ArrayScenarioWithFlags(folder, c.flags));
    ASSERT_FALSE(Login().empty());
    int code = -1;
    Stop(&code);
    EXPECT_EQ(code, 0) << server_.Output();
    std::string show;
    ASSERT_EQ(Sim({"show"}, &show), 0);
    ASSERT_NE(show.find("\"Rebuild_R1\""), std::string::npos) << show;
    for (const char* running : {"task rebuild running", "task verify running", "task background-init running",
                                "task transform running"}) {
      EXPECT_EQ(show.find(running) == std::string::npos, c.paused) << running << "\n" << show;
    }
  }
}

TEST_F(LifeTest, StopEventEndsTheServerWithZero) {
  StartServer();
  char name[64];
  snprintf(name, sizeof name, "nvlzb_terminate_node_%x", static_cast<unsigned>(server_.Pid()));
  ASSERT_TRUE(zb::platform::SignalNamedEvent(name));
  ASSERT_TRUE(server_.Wait(15000));
  EXPECT_EQ(server_.ExitCode(), 0);
  EXPECT_FALSE(zb::test::CanConnect("127.0.0.1", port_));
}

}  // namespace

// The data folder is named in the controller's own section of DrvSvr.ini. A start while the
// driver is missing cannot tell that section: it makes nothing in the system folder, and once the
// driver is back the configured folder and its users are the ones a login is checked against.
TEST_F(LifeTest, AStartWithoutTheDriverKeepsTheConfiguredDataFolder) {
  const std::string data = folder.Sub("configured-data");
  ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
  ASSERT_TRUE(folder.WriteFile(folder.ProgramDir() + "/DrvSvr.ini", "[ZephonBay 5805A]\nEventLogPath=" + data + "\n"));
  StartServer("nvlio/scenarios/demo.json");  // with the driver: the default user is made in the configured folder
  ASSERT_FALSE(Login().empty()) << server_.Output();
  int code = 0;
  Stop(&code);
  std::string users;
  ASSERT_TRUE(zb::test::ReadWholeFileText(data + "/nvlzbuser.dat", &users));
  ASSERT_EQ(users.rfind("RAID:", 0), 0u) << users;
  users.replace(0, 4, "alice");  // the same password under the administrator's own name
  ASSERT_TRUE(folder.WriteFile(data + "/nvlzbuser.dat", users));

  // The second start, on the same machine, without its driver.
  ASSERT_EQ(Sim({"lose-driver"}), 0);
  int eventPort = 0;
  ASSERT_TRUE(zb::test::FindFreePorts(&port_, &eventPort));
  ASSERT_TRUE(server_.Start(zb::test::BinaryPath("zbnode"),
                            {"0", "new", std::to_string(port_), std::to_string(eventPort), "0", "nvliop"}, env_,
                            folder.Sub("zbnode2.out")));
  ASSERT_TRUE(zb::test::WaitForPort(port_, 60000)) << server_.Output();
  ASSERT_EQ(Sim({"restore-driver"}), 0);
  const auto logIn = [&](const std::string& user) {
    return XmlElementText(Post("/login.cgi", "func=Auth&user=" + user + "&pwd=nvl").body, "login") == "yes";
  };
  EXPECT_TRUE(logIn("alice")) << server_.Output();
  EXPECT_FALSE(logIn("RAID")) << "the factory user of a stand-in folder";
  struct stat st {};
  EXPECT_NE(::stat((folder.SystemDir() + "/nvlzbuser.dat").c_str(), &st), 0) << "nothing made in the system folder";
}
