// The connection handler and the file answers, served over real loopback connections.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <memory>
#include <string>
#include <thread>

#include "platform/folders.h"
#include "server/core/http/http_handler.h"
#include "server/core/http/http_response.h"
#include "server/core/http/tests/transport_test_util.h"
#include "server/core/runtime/data_paths.h"
#include "tests/support/http_client.h"
#include "tests/support/temp_folder.h"

namespace zb {

namespace {

using Clock = std::chrono::steady_clock;
using zb::test::HttpConnection;
using zb::test::HttpResponse;

// One temporary tree for the process's own folders (its private temporary folder is made below it
// on first use and must stay valid for every test of the program).
class FolderEnvironment : public ::testing::Environment {
 public:
  // GoogleTest runs this once before the first test, so the process's folders are in place before
  // a test can ask for the private temporary folder.
  void SetUp() override {
    folder_ = std::make_unique<zb::test::TempFolder>();
    ASSERT_TRUE(folder_->Ok());
    folder_->ApplyToProcess();
  }
  void TearDown() override { folder_.reset(); }

 private:
  std::unique_ptr<zb::test::TempFolder> folder_;
};
// Registered while the program's globals are initialized, so it is in place before the tests run.
// GoogleTest owns the object and deletes it; the pointer kept here is not otherwise needed.
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new FolderEnvironment);

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The base handler with its document root in the test folder. Uploads are committed only for
// requests that carry allow=1, as the web front does after its session and rights checks.
class TestHandler : public HttpHandler {
 public:
  explicit TestHandler(const std::string& root) { documentRoot = root + "/"; }
  bool Respond(CommClient* client, HttpRequest* request) override {
    std::string allow;
    // The upload is committed before the base class answers, and only when the parameter exists
    // and is exactly "1". The base's result is passed on unchanged, so an uncommitted upload does
    // not alter the answer.
    if (request->GetParam("allow", &allow) && allow == "1") request->CommitUpload();
    return HttpHandler::Respond(client, request);
  }
};

// Runs the real listener and handler in a temporary folder that is also the working folder; the
// error pages lie in the process's program folder (ErrorPageFolder).
class HttpHandlerTest : public zb::test::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // The old working folder is saved before the chdir so that TearDown can return to it. The
    // relative "root" of the mkdir below then lies inside the test folder.
    ASSERT_NE(::getcwd(previous_, sizeof previous_), nullptr);
    ASSERT_EQ(::chdir(folder.Path().c_str()), 0);
    ASSERT_EQ(::mkdir("root", 0700), 0);
    ASSERT_FALSE(zb::test::ErrorPageFolder().empty());
    ASSERT_TRUE(folder.WriteFile(zb::test::ErrorPageFolder() + "/fnf.html", kNotFound));
    ASSERT_TRUE(folder.WriteFile(zb::test::ErrorPageFolder() + "/mna.html", kNotImplemented));
    ASSERT_TRUE(folder.WriteFile("root/page.htm", "<html>page</html>"));
    ASSERT_TRUE(folder.WriteFile("root/empty.xml", ""));
    // Lies beside root, not below it: a path that got out of the document root would answer 200
    // with this text instead of the 404 that ErrorAnswers expects.
    ASSERT_TRUE(folder.WriteFile("secret.txt", "secret"));
    // Must exist before StartServer, which passes the server a plain pointer to it.
    handler_ = std::make_unique<TestHandler>(folder.Sub("root"));
    StartServer(2000, 2000);
  }
  void TearDown() override {
    // The server goes first because it uses handler_ through a plain pointer. The members are
    // declared in the order that gives the same sequence on destruction.
    server_.reset();
    // Still empty when SetUp ended before it saved a folder; there is nothing to return to then.
    if (previous_[0] != '\0') {
      ASSERT_EQ(::chdir(previous_), 0);
    }
  }
  void StartServer(int receiveMs, int sendMs) {
    // The running server is ended before its successor is built; the assignment alone would build
    // the new one while the old one still served. Tests call this again to get other limits, so
    // they must read Port() afterwards.
    server_.reset();
    server_ = std::make_unique<zb::test::LocalHttpServer>(handler_.get(), receiveMs, sendMs);
    ASSERT_TRUE(server_->Ok());
  }
  int Port() const { return server_->Port(); }

  static constexpr const char* kNotFound = "<html>not found</html>";
  static constexpr const char* kNotImplemented = "<html>not implemented</html>";
  char previous_[PATH_MAX] = "";
  std::unique_ptr<TestHandler> handler_;
  std::unique_ptr<zb::test::LocalHttpServer> server_;
};

TEST_F(HttpHandlerTest, FileAnswerHeaderAndKeepAlive) {
  HttpConnection c;
  ASSERT_TRUE(c.Connect(Port()));
  ASSERT_TRUE(c.SendRaw(zb::test::BuildGet("/page.htm", true)));
  HttpResponse r;
  ASSERT_TRUE(c.ReadResponse(&r));
  EXPECT_EQ(r.statusLine, "HTTP/1.0 200 OK");
  EXPECT_EQ(r.body, "<html>page</html>");
  // The header lines in their order.
  ASSERT_GT(r.head.size(), 52u);
  // "HTTP/1.0 200 OK" is 15 characters, its line end 2 and "Date: " 6, so the date starts at 23.
  // It is 29 long, which puts the rest of the head at 52. The size check above keeps substr(52)
  // from throwing on a short head.
  EXPECT_EQ(r.head.substr(0, 23), "HTTP/1.0 200 OK\r\nDate: ") << r.head;
  EXPECT_TRUE(zb::test::IsHttpDate(r.head.substr(23, 29))) << r.head;
  EXPECT_EQ(r.head.substr(52),
            "\r\nServer: Norvale Keepwell WebServer/0.1b\r\nAccept-Ranges: bytes\r\nContent-Length: 17\r\n"
            "Connection: Keep-Alive\r\nContent-Type: text/html\r\nX-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'\r\n\r\n");

  // The same connection serves the next request; without keep-alive it then closes.
  ASSERT_TRUE(c.SendRaw(zb::test::BuildGet("/page.htm", false)));
  ASSERT_TRUE(c.ReadResponse(&r));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Connection"), "close");
  EXPECT_TRUE(c.WaitPeerClosed(3000));
}

TEST_F(HttpHandlerTest, ErrorAnswers) {
  // The encoded row spells ".." as %2e%2e, so both spellings of the parent step must end in the
  // same 404. An empty file and a folder are answered like a missing file.
  const struct {
    const char* name;
    std::string request;
    int status;
    const char* body;
  } cases[] = {
      {"missing file", zb::test::BuildGet("/nothing.htm"), 404, kNotFound},
      {"empty file", zb::test::BuildGet("/empty.xml"), 404, kNotFound},
      {"folder", zb::test::BuildGet("/"), 404, kNotFound},
      {"parent step", zb::test::BuildGet("/../secret.txt"), 404, kNotFound},
      {"encoded parent step", zb::test::BuildGet("/%2e%2e/secret.txt"), 404, kNotFound},
      {"absolute path", zb::test::BuildGet("//etc/hostname"), 404, kNotFound},
      {"backslash", zb::test::BuildGet("/..\\secret.txt"), 404, kNotFound},
      {"HEAD", "HEAD /page.htm HTTP/1.1\r\n\r\n", 501, kNotImplemented},
      {"PUT", "PUT /page.htm HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 501, kNotImplemented},
  };
  for (const auto& c : cases) {
    HttpResponse r = zb::test::HttpExchange(Port(), c.request);
    // EXPECT instead of ASSERT, so that one failing row does not hide the rows after it; the name
    // tells them apart.
    EXPECT_TRUE(r.ok) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
    EXPECT_EQ(r.Header("Connection"), "close") << c.name;
  }
}

TEST_F(HttpHandlerTest, MalformedRequestClosesWithoutAnswer) {
  HttpConnection c;
  ASSERT_TRUE(c.Connect(Port()));
  // The request line lacks the HTTP version. An empty result up to the close shows that not even
  // an error page was sent.
  ASSERT_TRUE(c.SendRaw("GET /page.htm\r\n\r\n"));
  std::string got;
  EXPECT_TRUE(c.ReadUntilClose(&got, 3000));
  EXPECT_EQ(got, "");
}

TEST_F(HttpHandlerTest, RequestsOverTheLimitsAreRefused) {
  // The head row carries 71680 filler bytes. The form row declares 2000000 bytes and sends none,
  // and the upload row declares 20000000 and sends three, so both 413 answers have to come from
  // the declared length, not from counting a body.
  const struct {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"head", "GET / HTTP/1.1\r\nX-Fill: " + std::string(70 * 1024, 'a') + "\r\n\r\n", 431},
      {"form body",
       "POST /x.cgi HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 2000000\r\n\r\n",
       413},
      {"upload",
       "POST /x.cgi HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: 20000000\r\n\r\n--b",
       413},
  };
  for (const auto& c : cases) {
    HttpConnection conn;
    ASSERT_TRUE(conn.Connect(Port()));
    ASSERT_TRUE(conn.SendRaw(c.request)) << c.name;
    HttpResponse r;
    ASSERT_TRUE(conn.ReadResponse(&r)) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.Header("Connection"), "close") << c.name;
    conn.Close();
  }
}

TEST_F(HttpHandlerTest, IdleConnectionIsClosed) {
  StartServer(200, 2000);
  // One client sends nothing, the other a request line without the blank line that ends the head;
  // both must run into the 200 ms receive limit.
  for (const char* sent : {"", "GET /page.htm HTTP/1.1\r\n"}) {
    HttpConnection c;
    ASSERT_TRUE(c.Connect(Port()));
    ASSERT_TRUE(c.SendRaw(sent));
    auto start = Clock::now();
    EXPECT_TRUE(c.WaitPeerClosed(3000)) << "'" << sent << "'";
    // The lower bound is 50 ms under the limit because the server's wait may begin before this
    // clock does.
    EXPECT_GE(MsSince(start), 150);
  }
}

// A client that stops reading a large answer holds the file lock only for the send limit; another
// client is served afterwards and the process survives the peer's reset.
TEST_F(HttpHandlerTest, ClientThatStopsReadingDoesNotHoldTheServer) {
  // The 300 ms bound a wait without progress, not the whole answer: SendParts starts a new wait
  // after each partial write and gives up when one passes with no room in the socket.
  StartServer(2000, 300);
  ASSERT_TRUE(folder.WriteFile("root/big.bin", std::string(24 * 1024 * 1024, 'b')));
  HttpConnection stalled;
  // Set before Connect, so the small receive window holds from the start and the 24 MiB answer
  // soon stalls.
  stalled.SetReceiveBuffer(4096);
  ASSERT_TRUE(stalled.Connect(Port()));
  ASSERT_TRUE(stalled.SendRaw(zb::test::BuildGet("/big.bin", true)));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the big answer is under way

  auto start = Clock::now();
  HttpResponse r = zb::test::HttpGet(Port(), "/page.htm", 5000);
  EXPECT_EQ(r.status, 200);
  EXPECT_LT(MsSince(start), 4000);
  EXPECT_TRUE(stalled.WaitPeerClosed(3000)) << "the stalled connection was ended";

  // A peer that goes away in the middle of an answer: no SIGPIPE ends the process.
  HttpConnection quitter;
  ASSERT_TRUE(quitter.Connect(Port()));
  ASSERT_TRUE(quitter.SendRaw(zb::test::BuildGet("/big.bin")));
  // Closed without reading, so the server goes on writing to a peer that is gone. MSG_NOSIGNAL
  // makes that an error result of sendmsg instead of a signal, and the request below shows that
  // the process still serves.
  quitter.Close();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(zb::test::HttpGet(Port(), "/page.htm").status, 200);
}

TEST_F(HttpHandlerTest, AcceptsLooksAtTheFirstFourBytes) {
  const struct {
    std::string sent;
    bool accepted;
  } cases[] = {{"GET /", true}, {"POST /", true}, {"HEAD /", false}, {"GE", false}, {"get /", false}};
  for (const auto& c : cases) {
    zb::test::RecordingLogger logger;  // outlives the agent, which logs when destroyed
    // Port 0 lets the system choose a free port, which is known only after Listen; hence
    // GetBoundPort below.
    SocketCommAgent agent(0, false);
    agent.SetLogger(&logger);
    ASSERT_EQ(agent.Listen(), 0);
    HttpConnection conn;
    // No thread is in Accept yet: the system completes the connection in the listen backlog and
    // keeps the bytes sent. That lets one thread connect, send and accept in turn.
    ASSERT_TRUE(conn.Connect(agent.GetBoundPort()));
    ASSERT_TRUE(conn.SendRaw(c.sent));
    CommClient* client = nullptr;
    ASSERT_EQ(agent.Accept(&client), 0);
    // Accept hands over a plain pointer that the caller must delete. As the last object declared
    // it is destroyed first, before the peer connection and the agent.
    std::unique_ptr<CommClient> owned(client);
    EXPECT_EQ(handler_->Accepts(client), c.accepted) << c.sent;
  }
  EXPECT_FALSE(handler_->Accepts(nullptr));
}

std::string Multipart(const std::string& target, const std::string& content) {
  // The line end before the closing boundary belongs to the boundary, not to the file, so the
  // stored upload must equal content exactly. The framing adds 80 bytes: 100000 bytes of content
  // give a Content-Length of 100080.
  const std::string body = "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.bin\"\r\n\r\n" + content +
                           "\r\n--XyZ--\r\n";
  return "POST " + target + " HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: Keep-Alive\r\n\r\n" + body;
}

TEST_F(HttpHandlerTest, UploadReachesItsTargetOnlyWhenAllowed) {
  SetRecoveryListPath(folder.Sub("rec.bin"));
  ASSERT_TRUE(folder.WriteFile("root/recman.cgi", "<html>page</html>"));  // answered as a file here
  const std::string content(100000, 'u');
  HttpConnection c;
  ASSERT_TRUE(c.Connect(Port()));
  // The ControlId ends up as the suffix of the target, rec.bin1 here and rec.bin2 below, so the
  // two uploads cannot be mistaken for each other. Both are answered 200; only the file shows
  // whether the upload was committed.
  ASSERT_TRUE(c.SendRaw(Multipart("/recman.cgi?func=Backup&funname=rebackup&ControlId=1", content)));
  HttpResponse r;
  ASSERT_TRUE(c.ReadResponse(&r));
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(::access(folder.Sub("rec.bin1").c_str(), F_OK), 0) << "not allowed: discarded";

  ASSERT_TRUE(c.SendRaw(Multipart("/recman.cgi?func=Backup&funname=rebackup&ControlId=2&allow=1", content)));
  ASSERT_TRUE(c.ReadResponse(&r));
  EXPECT_EQ(r.status, 200);
  std::string stored;
  ASSERT_TRUE(zb::test::ReadWholeFileText(folder.Sub("rec.bin2"), &stored));
  EXPECT_EQ(stored, content);
  c.Close();
  // The connection and the server are gone before the folder is read, so an upload still being
  // handled is not counted as left behind.
  server_.reset();
  // No upload is left behind in the private temporary folder.
  std::string leftovers;
  DIR* dir = ::opendir(zb::platform::TempDir().c_str());
  ASSERT_NE(dir, nullptr);
  while (dirent* e = ::readdir(dir)) {
    // rfind with position 0 matches only at the start of the name. The names are collected so that
    // a failure prints them.
    if (std::string(e->d_name).rfind("upload-", 0) == 0) leftovers += e->d_name;
  }
  ::closedir(dir);
  EXPECT_EQ(leftovers, "");
}

}  // namespace

}  // namespace zb
