// zbnode end to end: the real program on a loopback port, talked to with a real HTTP client.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/named_event.h"
#include "tests/support/free_port.h"
#include "tests/support/http_client.h"
#include "tests/support/page_text.h"
#include "tests/support/program_launcher.h"
#include "tests/support/temp_folder.h"

namespace {

using zb::test::RepoPath;

using namespace std::chrono_literals;
using zb::test::HttpConnection;
using zb::test::HttpResponse;

// Runs the zbnode program as a child process per test and checks what it serves over HTTP, how it
// stops and how it fails to start. One fixture swaps the program folder's web root link for a
// private tree, and its start helper picks ports, launches the program and waits until the port
// answers, so requests come after that helper. Expected bodies are read from disk or kept in the
// fixture, and responses are compared with them. Small text helpers check dates and build the name
// of the event that stops a process. The last fixture keeps the linked repository web root
// instead.
std::string ReadText(const std::string& path) {
  std::string text;
  zb::test::ReadWholeFileText(path, &text);
  return text;
}

// True when `text` matches `pattern`, where '9' stands for any digit and every other character for
// itself.
bool MatchesDigits(const std::string& text, const std::string& pattern) {
  // Equal lengths are settled first, so the loop can index both strings with one counter; a
  // shorter or longer text never matches.
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // The conditional picks the test by the pattern's character: under '9' the text must hold a
    // digit, elsewhere the same character. So "15" matches "99", while "1x" does not. The cast is
    // needed because isdigit is undefined for negative char values.
    if (pattern[i] == '9' ? !isdigit(static_cast<unsigned char>(text[i])) : text[i] != pattern[i]) return false;
  }
  return true;
}

// "Tue, 15 Dec 2026 02:21:29 GMT"
bool IsHttpDate(const std::string& date) {
  static const std::string days = "Mon,Tue,Wed,Thu,Fri,Sat,Sun";
  static const std::string months = "Jan,Feb,Mar,Apr,May,Jun,Jul,Aug,Sep,Oct,Nov,Dec";
  // The fixed length also protects the substr calls below, which throw when the start lies past
  // the end.
  if (date.size() != 29) return false;
  // For the date above, positions 0-2 hold "Tue", 3-7 hold ", 15 ", 8-10 hold "Dec", and the 18
  // characters from 11 hold " 2026 02:21:29 GMT". Only the shape is checked, so the weekday need
  // not fit the date.
  return days.find(date.substr(0, 3)) != std::string::npos && months.find(date.substr(8, 3)) != std::string::npos &&
         MatchesDigits(date.substr(3, 5), ", 99 ") && MatchesDigits(date.substr(11), " 9999 99:99:99 GMT");
}

// Rebuilds the event name from the process id in lowercase hexadecimal without padding: pid 4660
// gives "nvlzb_terminate_node_1234". It has to match the name the server listens on, or the event
// stop in StopsWithExitCodeZero finds nothing to signal.
std::string TerminateName(pid_t pid) {
  char buf[64];
  snprintf(buf, sizeof buf, "nvlzb_terminate_node_%x", static_cast<unsigned>(pid));
  return buf;
}

// A private web root: the error pages of the repository, a stylesheet and an image of known
// contents, a big image, and things that must never be served.
class ZbnodeTest : public zb::test::TempFolderTest {
 protected:
  // The base SetUp must come first, since it provides the folder and the webguiroot entry that is
  // replaced here.
  void SetUp() override {
    TempFolderTest::SetUp();
    std::string root = folder.ProgramDir() + "/webguiroot";
    // unlink removes the link itself and leaves its target alone. It would fail on a real
    // directory, so the assertion also guards against building the private tree inside the
    // repository's web root.
    ASSERT_EQ(unlink(root.c_str()), 0);
    // Parents come before children, and the empty entry creates the root itself. "/xsl/dir.xsl" is
    // a directory with a stylesheet's name, for the case where a request names something that
    // exists but is not a regular file.
    for (const char* sub : {"", "/xsl", "/xsl/dir.xsl", "/images", "/HTML"}) {
      ASSERT_EQ(mkdir((root + sub).c_str(), 0700), 0) << sub;
    }
    fnf = ReadText(RepoPath("webguiroot/HTML/fnf.html"));
    mna = ReadText(RepoPath("webguiroot/HTML/mna.html"));
    // An empty page here would make the later body comparisons meaningless, so a failed read has
    // to stop the test now.
    ASSERT_FALSE(fnf.empty());
    ASSERT_FALSE(mna.empty());
    ASSERT_TRUE(folder.WriteFile(root + "/HTML/fnf.html", fnf));
    ASSERT_TRUE(folder.WriteFile(root + "/HTML/mna.html", mna));
    style = "<?xml version=\"1.0\"?><xsl:stylesheet version=\"1.0\"/>\n";
    ASSERT_TRUE(folder.WriteFile(root + "/xsl/test.xsl", style));
    // An existing file of zero length; MissingFileAndOtherMethods expects it to be answered like a
    // missing one.
    ASSERT_TRUE(folder.WriteFile(root + "/xsl/empty.xsl", ""));
    ASSERT_TRUE(folder.WriteFile(root + "/images/logo.gif", "GIF89a-test"));
    // 8 MiB, meant to be far more than the socket buffers take, so that sending it blocks when the
    // client stops reading.
    ASSERT_TRUE(folder.WriteFile(root + "/images/big.gif", std::string(8 << 20, 'x')));
    // The files holding "secret" lie outside the web root, and the two links below lead out of it:
    // out.xsl straight to such a file, up to the folder containing it. A path check that looks
    // only at the request text would miss both.
    ASSERT_TRUE(folder.WriteFile("secret.xsl", "secret"));
    ASSERT_TRUE(folder.WriteFile(folder.ProgramDir() + "/secret.gif", "secret"));
    ASSERT_EQ(symlink((folder.Path() + "/secret.xsl").c_str(), (root + "/xsl/out.xsl").c_str()), 0);
    ASSERT_EQ(symlink(folder.Path().c_str(), (root + "/xsl/up").c_str()), 0);
  }

  // Starts zbnode with the six arguments for the web port (remote access as given).
  void StartServer(const std::string& remote = "0", std::vector<std::string> extraEnv = {}) {
    // Ports are chosen anew on each call, so a test may start the server repeatedly, provided the
    // previous process has ended.
    ASSERT_TRUE(zb::test::FindFreePorts(&port, &eventPort));
    std::vector<std::string> env = folder.Environment();
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    ASSERT_TRUE(server.Start(zb::test::BinaryPath("zbnode"),
                             {"0", "new", std::to_string(port), std::to_string(eventPort), remote, "nvliop"}, env,
                             folder.Sub("zbnode.out")));
    // Returning only once the port accepts connections lets tests send requests at once without
    // retrying; on failure the server's own output explains why.
    ASSERT_TRUE(zb::test::WaitForPort(port, 60000)) << server.Output() << server.ErrorOutput();
  }

  void TearDown() override {
    // Tests that already stopped the server, or never started it, skip this. For the others,
    // waiting after the signal gives the process time to end before the fixture goes away.
    if (server.Running()) {
      server.Signal(SIGTERM);
      server.Wait(20000);
    }
  }

  // Without keepAlive the request lets the server close after its answer, which is what
  // single-request tests want.
  HttpResponse Get(const std::string& target, bool keepAlive = false) {
    return zb::test::HttpExchange(port, zb::test::BuildGet(target, keepAlive));
  }

  zb::test::Program server;
  int port = 0;
  int eventPort = 0;
  // Expected bodies: fnf for 404 answers, mna for 501 answers, style for /test.xsl.
  std::string fnf, mna, style;
};

TEST_F(ZbnodeTest, StaticFileWithItsHeader) {
  StartServer();
  // The URL has no folder: the .xsl file comes from xsl/, just as the .gif below comes from
  // images/.
  HttpResponse r = Get("/test.xsl");
  ASSERT_TRUE(r.ok) << r.head;
  EXPECT_EQ(r.statusLine, "HTTP/1.0 200 OK");
  EXPECT_EQ(r.body, style);
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(style.size()));
  EXPECT_EQ(r.Header("Content-Type"), "application/xml");
  EXPECT_EQ(r.Header("Connection"), "close");
  EXPECT_EQ(r.Header("Server"), "Norvale Keepwell WebServer/0.1b");
  EXPECT_EQ(r.Header("Accept-Ranges"), "bytes");
  // The date varies from run to run, so only its form is checked; the full header comparison below
  // then inserts the received value.
  EXPECT_TRUE(IsHttpDate(r.Header("Date"))) << r.Header("Date");
  // The header lines come in the documented order.
  EXPECT_EQ(r.head, "HTTP/1.0 200 OK\r\nDate: " + r.Header("Date") +
                        "\r\nServer: Norvale Keepwell WebServer/0.1b\r\nAccept-Ranges: bytes\r\nContent-Length: " +
                        std::to_string(style.size()) +
                        "\r\nConnection: close\r\nContent-Type: application/xml\r\n"
                        "X-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'\r\n\r\n");

  HttpResponse gif = Get("/0/logo.gif");  // with a controller prefix, from images/
  ASSERT_TRUE(gif.ok);
  EXPECT_EQ(gif.status, 200);
  EXPECT_EQ(gif.body, "GIF89a-test");
  EXPECT_EQ(gif.Header("Content-Type"), "image/gif");
}

TEST_F(ZbnodeTest, MissingFileAndOtherMethods) {
  StartServer();
  // Several requests ask for keep-alive on purpose: an error answer must still say "close" and end
  // the connection.
  struct Case {
    std::string request;
    int status;
    std::string reason;
    bool notFoundPage;
  } cases[] = {
      {zb::test::BuildGet("/missing.xsl", true), 404, "Resource not found", true},
      {zb::test::BuildGet("/empty.xsl", true), 404, "Resource not found", true},
      {zb::test::BuildGet("/dir.xsl", true), 404, "Resource not found", true},
      {zb::test::BuildGet("/missing.gif"), 404, "Resource not found", true},
      {"PUT /test.xsl HTTP/1.1\r\nHost: x\r\nConnection: Keep-Alive\r\n\r\n", 501, "Not Implemented", false},
      {"HEAD /test.xsl HTTP/1.1\r\nHost: x\r\n\r\n", 501, "Not Implemented", false},
      {"DELETE / HTTP/1.0\r\n\r\n", 501, "Not Implemented", false},
  };
  for (const Case& c : cases) {
    // A new connection for each case, because the server closes the one that received an error.
    HttpConnection conn;
    ASSERT_TRUE(conn.Connect(port));
    ASSERT_TRUE(conn.SendRaw(c.request));
    HttpResponse r;
    ASSERT_TRUE(conn.ReadResponse(&r)) << c.request;
    EXPECT_EQ(r.status, c.status) << c.request;
    EXPECT_EQ(r.reason, c.reason) << c.request;
    EXPECT_EQ(r.body, c.notFoundPage ? fnf : mna) << c.request;
    EXPECT_EQ(r.Header("Connection"), "close");
    EXPECT_EQ(r.Header("Content-Type"), "text/html");
    // The header alone proves little; this checks that the socket really is closed, within five
    // seconds.
    EXPECT_TRUE(conn.WaitPeerClosed(5000)) << "the connection closes after " << c.request;
  }
}

TEST_F(ZbnodeTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  StartServer();
  HttpConnection conn;
  ASSERT_TRUE(conn.Connect(port));
  // Each response is read completely before the next request goes out, so a wrong Content-Length
  // would upset the following round. The targets mix both file folders and a controller prefix.
  for (const char* target : {"/test.xsl", "/logo.gif", "/1/test.xsl"}) {
    ASSERT_TRUE(conn.SendRaw(zb::test::BuildGet(target, true)));
    HttpResponse r;
    ASSERT_TRUE(conn.ReadResponse(&r)) << target;
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_EQ(r.Header("Connection"), "Keep-Alive");
  }
  // Without the keep-alive header the server answers and closes.
  ASSERT_TRUE(conn.SendRaw(zb::test::BuildGet("/test.xsl", false)));
  HttpResponse last;
  ASSERT_TRUE(conn.ReadResponse(&last));
  EXPECT_EQ(last.Header("Connection"), "close");
  EXPECT_TRUE(conn.WaitPeerClosed(5000));
}

TEST_F(ZbnodeTest, PathsThatLeaveTheirFolderAreMissingFiles) {
  StartServer();
  // Covers plain, percent-encoded and mixed-case dots and slashes, backslashes, doubled slashes,
  // and the two links from SetUp. "/a/test.xsl" is here because a letter is not a controller
  // prefix, in contrast to "/5/test.xsl" below.
  const char* targets[] = {
      "/../secret.xsl",           "/%2e%2e/secret.xsl",        "/%2E%2E%2Fsecret.xsl",
      "/..%2fsecret.xsl",         "/..%2F..%2Fsecret.xsl",     "//etc/hostname.xsl",
      "/%2fetc%2fhostname.xsl",   "/..\\secret.xsl",           "/%5c..%5csecret.xsl",
      "/out.xsl",                 "/up/secret.xsl",            "/../secret.gif",
      "/%2e%2e/secret.gif",       "/../xsl/test.gif",          "/a/test.xsl",
      "/dir.xsl/../../secret.xsl",
  };
  for (const char* target : targets) {
    HttpResponse r = Get(target);
    EXPECT_EQ(r.status, 404) << target;
    // Besides the status, the body must not carry the contents of a secret file. This relies on
    // the not-found page itself not containing that word.
    EXPECT_EQ(r.body.find("secret"), std::string::npos) << target;
  }
  // A digit prefix is a controller prefix; the file is served.
  EXPECT_EQ(Get("/5/test.xsl").status, 200);
}

TEST_F(ZbnodeTest, CgiRequestsGetTheLoginPage) {
  StartServer();
  // No request carries a session, so each gets the login page with status 200. "/STYLE.XSL" shows
  // that the extension is matched by case: in capitals it is not looked up as a static file.
  for (const char* target : {"/", "/global.cgi", "/0/event.cgi?func=x", "/page.xml", "/STYLE.XSL"}) {
    HttpResponse r = Get(target);
    ASSERT_TRUE(r.ok) << target;
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_EQ(r.Header("Content-Type"), "application/xml") << target;
    EXPECT_NE(r.body.find("<?xml-stylesheet type=\"text/xsl\" href=\"login.xsl\"?>"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("<nvl_keepwell_page title=\"Login\""), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("<login>no</login>"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("<session_id>administrator</session_id>"), std::string::npos) << r.body;
  }
  // The page files do not stay behind in the private temporary folder.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.TmpDir())) {
    EXPECT_NE(entry.path().filename(), "login.xml") << entry.path();
  }
}

TEST_F(ZbnodeTest, OversizedHeadIsRefusedAndTheServerGoesOn) {
  StartServer();
  HttpConnection conn;
  ASSERT_TRUE(conn.Connect(port));
  // The filler alone is 70 * 1024 = 71680 bytes.
  std::string head = "GET /test.xsl HTTP/1.1\r\nHost: x\r\nX-Fill: " + std::string(70 * 1024, 'a') + "\r\n\r\n";
  conn.SendRaw(head, 5000);  // the server may close before everything went in
  HttpResponse r;
  conn.ReadResponse(&r, 5000);
  // Two outcomes count as refusal: a 431 answer, or no readable answer (status 0) because the
  // connection was dropped while the client was still sending. That is why the results of SendRaw
  // and ReadResponse are not asserted.
  EXPECT_TRUE(r.status == 431 || r.status == 0) << r.head;
  EXPECT_TRUE(r.closedByPeer || conn.WaitPeerClosed(5000));
  // A fresh request proves that the refusal cost only that one connection.
  EXPECT_EQ(Get("/test.xsl").status, 200);
}

TEST_F(ZbnodeTest, AClientThatStopsReadingDoesNotHoldOthers) {
  // The server gives up a stalled client after 1.5 seconds instead of its usual time, which keeps
  // the test short.
  StartServer("0", {"NVLZB_CLIENT_TIMEOUT_MS=1500"});
  HttpConnection slow;
  // Set before connecting, so the small receive window holds from the start and the server's
  // sending stalls early.
  slow.SetReceiveBuffer(4096);
  ASSERT_TRUE(slow.Connect(port));
  ASSERT_TRUE(slow.SendRaw(zb::test::BuildGet("/big.gif", true)));
  std::this_thread::sleep_for(200ms);  // the server is now stuck sending to `slow`
  auto start = std::chrono::steady_clock::now();
  HttpResponse r = zb::test::HttpExchange(port, zb::test::BuildGet("/test.xsl"), 15000);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, style);
  // The bound leaves room for the 1.5 second client timeout on a loaded machine, yet stays below
  // the 15 seconds the exchange itself may take.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // The stuck connection was given up.
  EXPECT_TRUE(slow.WaitPeerClosed(10000));
}

TEST_F(ZbnodeTest, StopsWithExitCodeZero) {
  struct Case {
    const char* how;
  } cases[] = {{"event"}, {"SIGTERM"}, {"SIGINT"}};
  for (const Case& c : cases) {
    StartServer();
    HttpConnection idle;  // an open connection does not keep the server alive
    ASSERT_TRUE(idle.Connect(port));
    std::string how = c.how;
    if (how == "event") {
      // The event is addressed by the server's pid, so only this process is told to stop.
      ASSERT_TRUE(zb::platform::SignalNamedEvent(TerminateName(server.Pid()))) << c.how;
    } else {
      ASSERT_TRUE(server.Signal(how == "SIGTERM" ? SIGTERM : SIGINT));
    }
    // The process must be gone before the next round starts another one with the same object.
    ASSERT_TRUE(server.Wait(20000)) << c.how;
    EXPECT_EQ(server.ExitCode(), 0) << c.how << server.Output();
    // No terminating signal means the server handled SIGTERM or SIGINT and exited by itself,
    // rather than being killed by it.
    EXPECT_EQ(server.TermSignal(), 0) << c.how;
    EXPECT_FALSE(zb::test::CanConnect("127.0.0.1", port)) << c.how;
    // The event's name is gone with the process.
    EXPECT_FALSE(zb::platform::SignalNamedEvent(TerminateName(server.Pid()))) << c.how;
  }
}

TEST_F(ZbnodeTest, WrongArgumentCountsExitAtOnce) {
  // Zero, five and seven arguments: StartServer passes six, so these lie on both sides of the
  // accepted count.
  std::vector<std::vector<std::string>> argLists = {
      {}, {"0", "new", "7402", "7403", "0"}, {"0", "new", "7402", "7403", "0", "nvliop", "extra"}};
  for (const auto& args : argLists) {
    zb::test::Program p;
    ASSERT_TRUE(p.Start(zb::test::BinaryPath("zbnode"), args, folder.Environment(), folder.Sub("bad.out")));
    ASSERT_TRUE(p.Wait(5000)) << args.size();
    // An exit status keeps only the low eight bits, so -1 arrives as 255.
    EXPECT_EQ(p.ExitCode(), 255) << args.size();  // -1
    EXPECT_EQ(p.Output(), "") << args.size();
  }
  struct stat st;
  // The error log must not exist: a wrong call ends before anything is logged.
  EXPECT_NE(stat((folder.ProgramDir() + "/nvl_error.log").c_str(), &st), 0);
}

TEST_F(ZbnodeTest, PortHeldByAnotherProcessEndsTheStartWith255) {
  ASSERT_TRUE(zb::test::FindFreePorts(&port, &eventPort));
  // The test process holds the port itself, so the owner that the server has to report is known:
  // getpid().
  int holder = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Listening must be in place before the server starts, so that its own attempt meets a port
  // already in use.
  ASSERT_EQ(listen(holder, 1), 0);
  ASSERT_TRUE(server.Start(zb::test::BinaryPath("zbnode"),
                           {"0", "new", std::to_string(port), std::to_string(eventPort), "0", "nvliop"},
                           folder.Environment(), folder.Sub("zbnode.out")));
  ASSERT_TRUE(server.Wait(10000));
  EXPECT_EQ(server.ExitCode(), 255);
  close(holder);
  std::string log = ReadText(folder.ProgramDir() + "/nvl_error.log");
  // The stamp takes 27 characters including the newline: 7 for "Time : ", 10 for the date, a
  // space, 8 for the time.
  EXPECT_TRUE(MatchesDigits(log.substr(0, 27), "Time : 9999/99/99 99:99:99\n")) << log;
  EXPECT_NE(log.find("because the process (ID:" + std::to_string(getpid()) + ") is using port " +
                     std::to_string(port)),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("OSVer:"), std::string::npos) << log;
  EXPECT_NE(server.Output().find("bind error"), std::string::npos) << server.Output();
  EXPECT_NE(server.Output().find("Failed to start listening"), std::string::npos) << server.Output();
  // The console names the port and its owner (this test program, by the name the system shows) too.
  std::string self = ReadText("/proc/self/comm");
  // The kernel ends this file with a newline, which is not part of the name and would break the
  // comparison below.
  if (!self.empty() && self.back() == '\n') self.pop_back();
  EXPECT_NE(server.Output().find("Error      : Web port " + std::to_string(port) + " is in use by process " +
                                 std::to_string(getpid()) + " (" + self + ")"),
            std::string::npos)
      << server.Output();
}

TEST_F(ZbnodeTest, RemoteAccessChoosesTheListenAddress) {
  // 127.0.0.2 is a loopback address that a listener bound to 127.0.0.1 does not answer.
  StartServer("0");
  EXPECT_FALSE(zb::test::CanConnect("127.0.0.2", port));
  // The first server is stopped and awaited before the second start, because both use the same
  // program object.
  server.Signal(SIGTERM);
  ASSERT_TRUE(server.Wait(20000));
  StartServer("1");
  EXPECT_TRUE(zb::test::CanConnect("127.0.0.2", port));
}

// The repository's own web root, linked into the program folder as the fixture does it.
class ZbnodeWebRootTest : public zb::test::TempFolderTest {};

TEST_F(ZbnodeWebRootTest, ServesTheRepositoryImages) {
  int port = 0, eventPort = 0;
  ASSERT_TRUE(zb::test::FindFreePorts(&port, &eventPort));
  // This fixture has no server handling of its own, so the test starts and stops the process
  // itself.
  zb::test::Program server;
  ASSERT_TRUE(server.Start(zb::test::BinaryPath("zbnode"),
                           {"0", "new", std::to_string(port), std::to_string(eventPort), "0", "nvliop"},
                           folder.Environment(), folder.Sub("zbnode.out")));
  ASSERT_TRUE(zb::test::WaitForPort(port, 60000));
  HttpResponse r = zb::test::HttpGet(port, "/zb_logo.png");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "image/png");
  // Compared byte for byte with the file in the repository, so a binary image must pass through
  // unchanged.
  EXPECT_EQ(r.body, ReadText(RepoPath("webguiroot/images/zb_logo.png")));
  HttpResponse missing = zb::test::HttpGet(port, "/nothing.png");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, ReadText(RepoPath("webguiroot/HTML/fnf.html")));
  server.Signal(SIGTERM);
  ASSERT_TRUE(server.Wait(20000));
  EXPECT_EQ(server.ExitCode(), 0);
}

}  // namespace
