// The transport under load and against slow or hostile clients: pipelined requests, bodies held
// only to their limits, uploads streamed and gated by their head, the head deadline, the answer
// deadline, the connection cap and the listen backlog.
#include <gtest/gtest.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/folders.h"
#include "server/core/http/answer_buffer.h"
#include "server/core/http/comm_server.h"
#include "server/core/http/http_request.h"
#include "server/core/http/http_response.h"
#include "server/core/http/tests/transport_test_util.h"
#include "server/core/runtime/data_paths.h"
#include "tests/support/http_client.h"
#include "tests/support/process_folder.h"

namespace zb {

namespace {

using zb::test::HttpConnection;
using zb::test::HttpResponse;
using Clock = std::chrono::steady_clock;

const bool kProcessFolder = zb::test::RegisterProcessFolder();

const std::string kForm = "Content-Type: application/x-www-form-urlencoded\r\n";

std::string FormPost(const std::string& target, const std::string& body, const std::string& extra = "") {
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + kForm +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string MultipartHead(const std::string& target, size_t length) {
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n"
         "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

// Files of the process's private temporary folder whose names begin with "upload-".
int UploadFiles() {
  int n = 0;
  DIR* dir = ::opendir(zb::platform::TempDir().c_str());
  if (dir == nullptr) return 0;
  while (dirent* e = ::readdir(dir)) n += std::string(e->d_name).rfind("upload-", 0) == 0;
  ::closedir(dir);
  return n;
}

// ---- the parser ----

TEST(HttpRequestPipelining, BytesAfterARequestBelongToTheNext) {
  const std::string get = "GET /a.cgi?x=1 HTTP/1.1\r\nHost: h\r\n\r\n";
  const std::string form = FormPost("/b.cgi", "y=2");
  const std::string half = "GET /c.cgi HTTP/1.1\r\nHo";
  const struct {
    const char* name;
    std::string first;
    std::string path;
    std::string rest;
  } cases[] = {
      {"two GETs", get + get, "/a.cgi", get},
      {"GET then half a GET", get + half, "/a.cgi", half},
      {"form then GET", form + get, "/b.cgi", get},
      {"form then form", form + form, "/b.cgi", form},
      {"GET alone", get, "/a.cgi", ""},
  };
  for (const auto& c : cases) {
    HttpRequest request;
    ASSERT_EQ(request.Parse(c.first.data(), static_cast<int>(c.first.size())), HttpRequest::kParseComplete) << c.name;
    EXPECT_EQ(request.path, c.path) << c.name;
    const std::string rest = request.TakeSurplus();
    EXPECT_EQ(rest, c.rest) << c.name;
    EXPECT_EQ(request.TakeSurplus(), "") << c.name;
    if (rest == get || rest == form) {
      request.Reset();
      ASSERT_EQ(request.Parse(rest.data(), static_cast<int>(rest.size())), HttpRequest::kParseComplete) << c.name;
    }
  }
}

TEST(HttpRequestPipelining, RequestAfterAnUploadIsKept) {
  SetRecoveryListPath(zb::test::ProcessFolder()->Sub("nvlzbrec.bin"));
  const std::string part = "--XyZ\r\nContent-Disposition: form-data; filename=\"r\"\r\n\r\nDATA\r\n--XyZ--\r\n";
  const std::string next = "GET /n.cgi HTTP/1.1\r\n\r\n";
  const std::string text = MultipartHead("/recman.cgi?func=Backup&funname=rebackup&ControlId=1", part.size()) + part + next;
  HttpRequest request;
  ASSERT_EQ(request.Parse(text.data(), static_cast<int>(text.size())), HttpRequest::kParseComplete);
  ASSERT_TRUE(request.GetPendingUpload().has_value());
  std::string held;
  ASSERT_TRUE(zb::test::ReadWholeFileText(request.GetPendingUpload()->tempPath, &held));
  EXPECT_EQ(held, "DATA");
  EXPECT_EQ(request.TakeSurplus(), next);
}

TEST(HttpRequestMemory, UploadStreamsToItsFileWithoutHoldingTheBody) {
  SetRecoveryListPath(zb::test::ProcessFolder()->Sub("nvlzbrec.bin"));
  const size_t contentBytes = 3 * 1024 * 1024;
  const std::string partHead = "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"big\"\r\n\r\n";
  const std::string tail = "\r\n--XyZ--\r\n";
  const size_t total = partHead.size() + contentBytes + tail.size();
  const std::string head = MultipartHead("/recman.cgi?func=Backup&funname=rebackup&ControlId=2", total);
  const size_t before = HttpRequest::BodyBytesInFlight();

  HttpRequest request;
  ASSERT_EQ(request.Parse(head.data(), static_cast<int>(head.size())), HttpRequest::kParseMoreData);
  EXPECT_LE(HttpRequest::BodyBytesInFlight() - before, HttpRequest::kUploadWindowBytes)
      << "a 3 MiB announcement reserves no more than the scan window";
  ASSERT_EQ(request.Parse(partHead.data(), static_cast<int>(partHead.size())), HttpRequest::kParseMoreData);
  std::string chunk(2048, '\0');
  size_t sent = 0;
  int result = HttpRequest::kParseMoreData;
  while (sent < contentBytes) {
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((sent + i) * 7);
    result = request.Parse(chunk.data(), static_cast<int>(chunk.size()));
    ASSERT_EQ(result, HttpRequest::kParseMoreData);
    sent += chunk.size();
    EXPECT_LE(request.rawText.size(), head.size()) << "the body never joins the request text";
  }
  ASSERT_EQ(request.Parse(tail.data(), static_cast<int>(tail.size())), HttpRequest::kParseComplete);
  EXPECT_EQ(HttpRequest::BodyBytesInFlight(), before) << "the reservation ends with the body";
  ASSERT_TRUE(request.GetPendingUpload().has_value());
  struct stat st {};
  ASSERT_EQ(::stat(request.GetPendingUpload()->tempPath.c_str(), &st), 0);
  EXPECT_EQ(static_cast<size_t>(st.st_size), contentBytes);
  std::string held;
  ASSERT_TRUE(zb::test::ReadWholeFileText(request.GetPendingUpload()->tempPath, &held));
  for (size_t i = 0; i < held.size(); i += 4099) ASSERT_EQ(held[i], static_cast<char>(i * 7)) << i;
}

TEST(HttpRequestMemory, AnnouncedBodiesReserveNothingAndArrivingBytesHaveACap) {
  // Heads that announce big bodies hold no memory before their bytes come: a login still fits.
  const std::string head = "POST /x HTTP/1.1\r\n" + kForm + "Content-Length: 1048576\r\n\r\n";
  const size_t before = HttpRequest::BodyBytesInFlight();
  std::vector<std::unique_ptr<HttpRequest>> held;
  for (int i = 0; i < 64; ++i) {
    held.push_back(std::make_unique<HttpRequest>());
    ASSERT_EQ(held.back()->Parse(head.data(), static_cast<int>(head.size())), HttpRequest::kParseMoreData) << i;
  }
  EXPECT_EQ(HttpRequest::BodyBytesInFlight(), before);
  const std::string login = FormPost("/login.cgi", "func=Auth&user=RAID&pwd=nvl");
  HttpRequest small;
  EXPECT_EQ(small.Parse(login.data(), static_cast<int>(login.size())), HttpRequest::kParseComplete);

  // The bytes that arrive count: 1 MiB less one byte on as many requests as fit the cap.
  const std::string part(1048575, 'a');
  const size_t fit = (HttpRequest::kMaxBodyBytesInFlight - before) / part.size();
  ASSERT_LE(fit, held.size());
  for (size_t i = 0; i < fit; ++i) {
    ASSERT_EQ(held[i]->Parse(part.data(), static_cast<int>(part.size())), HttpRequest::kParseMoreData) << i;
  }
  EXPECT_GE(HttpRequest::BodyBytesInFlight(), before + fit * part.size());
  EXPECT_EQ(held[fit]->Parse(part.data(), static_cast<int>(part.size())), HttpRequest::kParseBusy);
  // Small bodies are never refused for it.
  HttpRequest smallAgain;
  EXPECT_EQ(smallAgain.Parse(login.data(), static_cast<int>(login.size())), HttpRequest::kParseComplete);
  held[0]->Reset();  // one body less in flight: the next fits again
  HttpRequest again;
  ASSERT_EQ(again.Parse(head.data(), static_cast<int>(head.size())), HttpRequest::kParseMoreData);
  EXPECT_EQ(again.Parse(part.data(), static_cast<int>(part.size())), HttpRequest::kParseMoreData);
  held.clear();
  again.Reset();
  EXPECT_EQ(HttpRequest::BodyBytesInFlight(), before);
}

TEST(HttpRequestUploadGate, RefusedHeadStoresNothing) {
  SetRecoveryListPath(zb::test::ProcessFolder()->Sub("nvlzbrec.bin"));
  const std::string part = "--XyZ\r\nContent-Disposition: form-data; filename=\"r\"\r\n\r\nDATA\r\n--XyZ--\r\n";
  const std::string text = MultipartHead("/0/recman.cgi?func=Backup&funname=rebackup&ControlId=1&userid=u1", part.size()) + part;
  const int filesBefore = UploadFiles();
  for (bool admit : {false, true}) {
    HttpRequest request;
    std::string seenUser, seenHost, seenPath;
    request.SetUploadGate([&](const HttpRequest& head) {
      head.GetParam("userid", &seenUser);
      seenHost = head.host;
      seenPath = head.path;
      return admit;
    });
    const int result = request.Parse(text.data(), static_cast<int>(text.size()));
    EXPECT_EQ(seenUser, "u1");
    EXPECT_EQ(seenHost, "127.0.0.1");
    EXPECT_EQ(seenPath, "/recman.cgi");
    if (admit) {
      EXPECT_EQ(result, HttpRequest::kParseComplete);
      EXPECT_TRUE(request.GetPendingUpload().has_value());
    } else {
      EXPECT_EQ(result, HttpRequest::kParseUploadRefused);
      EXPECT_FALSE(request.GetPendingUpload().has_value());
      EXPECT_EQ(UploadFiles(), filesBefore);
    }
  }
  EXPECT_EQ(UploadFiles(), filesBefore);
}

// ---- the connection loop ----

// Answers every request with "ok <path>" and keeps the connection when asked; refuses uploads to
// paths containing "deny".
class EchoHandler : public HttpHandler {
 public:
  bool Respond(CommClient* client, HttpRequest* request) override {
    responded++;
    return HttpSendBody(client, "200 OK", "text/plain", "ok " + request->path, request->keepAlive) == 0 &&
           request->keepAlive;
  }
  bool AdmitUpload(CommClient*, const HttpRequest& request) override {
    return request.path.find("deny") == std::string::npos;
  }
  std::atomic<int> responded{0};
};

TEST(HttpHandlerLimits, PipelinedRequestsAreAllAnswered) {
  EchoHandler handler;
  zb::test::LocalHttpServer server(&handler, 5000, 5000);
  ASSERT_TRUE(server.Ok());
  HttpConnection c;
  ASSERT_TRUE(c.Connect(server.Port()));
  ASSERT_TRUE(c.SendRaw(zb::test::BuildGet("/one", true) + FormPost("/two", "a=1", "Connection: Keep-Alive\r\n") +
                        zb::test::BuildGet("/three", false)));
  for (const char* path : {"/one", "/two", "/three"}) {
    HttpResponse r;
    ASSERT_TRUE(c.ReadResponse(&r, 3000)) << path;
    EXPECT_EQ(r.body, std::string("ok ") + path);
  }
  EXPECT_TRUE(c.WaitPeerClosed(3000));
}

TEST(HttpHandlerLimits, TrickledHeadEndsAtTheHeadLimit) {
  EchoHandler handler;
  // Every other limit is two minutes: only the head limit can end the connection within the bound
  // (30 s, far above the 400 ms).
  handler.SetLimits(400, 120000);
  zb::test::LocalHttpServer server(&handler, 120000, 120000);
  ASSERT_TRUE(server.Ok());
  HttpConnection c;
  ASSERT_TRUE(c.Connect(server.Port()));
  const auto start = Clock::now();
  bool closed = false;
  // One header byte every 50 ms (for up to a minute): each receive is quick, the head never ends.
  for (int i = 0; i < 1200 && !closed; ++i) {
    if (!c.SendRaw(i == 0 ? "GET / HTTP/1.1\r\n" : "X", 200)) closed = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (i > 0 && i % 4 == 0) closed = closed || c.WaitPeerClosed(1);
  }
  if (!closed) closed = c.WaitPeerClosed(2000);
  EXPECT_TRUE(closed);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(handler.responded.load(), 0);
}

TEST(HttpHandlerLimits, SilentConnectionEndsAtTheHeadLimitFromItsAccept) {
  EchoHandler handler;
  // The idle limit is two minutes, the head limit 300 ms; 30 s is only an upper bound.
  handler.SetLimits(300, 120000);
  zb::test::LocalHttpServer server(&handler, 120000, 120000);
  ASSERT_TRUE(server.Ok());
  HttpConnection c;
  ASSERT_TRUE(c.Connect(server.Port()));
  const auto start = Clock::now();
  EXPECT_TRUE(c.WaitPeerClosed(60000)) << "a connection that sends nothing is not kept for the idle limit";
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
}

TEST(HttpHandlerLimits, TrickledBodyEndsAtTheBodyLimit) {
  EchoHandler handler;
  // Every other limit is two minutes: only the body limits (400 ms) can end the connection within
  // the bound (30 s).
  handler.SetLimits(120000, 120000);
  handler.SetBodyLimits(400, 400);
  zb::test::LocalHttpServer server(&handler, 120000, 120000);
  ASSERT_TRUE(server.Ok());
  for (bool upload : {false, true}) {
    SCOPED_TRACE(upload ? "upload" : "form");
    HttpConnection c;
    ASSERT_TRUE(c.Connect(server.Port()));
    const std::string head = upload ? MultipartHead("/x.cgi?ControlId=1", 100000)
                                    : "POST /x.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kForm +
                                          "Content-Length: 100000\r\n\r\n";
    ASSERT_TRUE(c.SendRaw(head));
    const auto start = Clock::now();
    bool closed = false;
    // One body byte every 50 ms (for up to a minute): each receive is quick, the body never ends.
    for (int i = 0; i < 1200 && !closed; ++i) {
      if (!c.SendRaw("a", 200)) closed = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (i % 4 == 0) closed = closed || c.WaitPeerClosed(1);
    }
    if (!closed) closed = c.WaitPeerClosed(2000);
    EXPECT_TRUE(closed);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
  }
  EXPECT_EQ(handler.responded.load(), 0);
}

TEST(HttpHandlerLimits, IdleKeptConnectionIsNotCutByTheHeadLimit) {
  EchoHandler handler;
  handler.SetLimits(300, 5000);
  zb::test::LocalHttpServer server(&handler, 5000, 5000);
  ASSERT_TRUE(server.Ok());
  HttpConnection c;
  ASSERT_TRUE(c.Connect(server.Port()));
  ASSERT_TRUE(c.SendRaw(zb::test::BuildGet("/a", true)));
  HttpResponse r;
  ASSERT_TRUE(c.ReadResponse(&r, 3000));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // idle longer than the head limit
  ASSERT_TRUE(c.SendRaw(zb::test::BuildGet("/b", false)));
  ASSERT_TRUE(c.ReadResponse(&r, 3000));
  EXPECT_EQ(r.body, "ok /b");
}

TEST(HttpHandlerLimits, RefusedUploadIsAnsweredWithoutReadingItsBody) {
  EchoHandler handler;
  zb::test::LocalHttpServer server(&handler, 5000, 5000);
  ASSERT_TRUE(server.Ok());
  HttpConnection c;
  ASSERT_TRUE(c.Connect(server.Port()));
  // The head announces 8 MiB; none of it is sent, yet the answer comes at once.
  ASSERT_TRUE(c.SendRaw(MultipartHead("/deny.cgi?ControlId=1", 8 * 1024 * 1024)));
  HttpResponse r;
  ASSERT_TRUE(c.ReadResponse(&r, 3000));
  EXPECT_EQ(r.status, 403);
  EXPECT_TRUE(c.WaitPeerClosed(3000));
  EXPECT_EQ(handler.responded.load(), 0);
}

TEST(HttpHandlerLimits, AnswerBufferSendsWithinItsDeadline) {
  // A client that stops reading: the whole answer may take no longer than the answer limit (500 ms),
  // even though each send would wait two minutes for progress. A minute is only an upper bound.
  class BigAnswer : public HttpHandler {
   public:
    bool Respond(CommClient* client, HttpRequest* request) override {
      AnswerBuffer answer(client);
      HttpSendBody(&answer, "200 OK", "text/plain", std::string(32 * 1024 * 1024, 'x'), request->keepAlive);
      const auto start = Clock::now();
      sent = answer.Flush(500);
      took = Clock::now() - start;
      done = true;
      return false;
    }
    std::atomic<bool> done{false};
    bool sent = true;
    Clock::duration took{};
  } big;
  zb::test::LocalHttpServer slow(&big, 5000, 120000);
  ASSERT_TRUE(slow.Ok());
  HttpConnection c;
  c.SetReceiveBuffer(4096);
  ASSERT_TRUE(c.Connect(slow.Port()));
  ASSERT_TRUE(c.SendRaw(zb::test::BuildGet("/big", false)));
  for (int i = 0; i < 6000 && !big.done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(big.done.load());
  EXPECT_FALSE(big.sent);
  EXPECT_LT(big.took, std::chrono::seconds(60));
}

// ---- the connection server ----

// Serves connections until they close, without answering.
class SilentHandler : public ProtocolHandler {
 public:
  void Serve(CommClient* client) override {
    char b[64];
    while (client->Receive(b, sizeof b, -1) > 0) {
    }
  }
  bool Accepts(CommClient*) override { return true; }
};

// A connection server on 127.0.0.1 (port chosen by the system) with the given limits, its accept
// loop on a thread of its own. It owns `handler`. Stop, or the destructor when a check ended the
// test early, shuts it down and waits for its threads.
class RunningCommServer {
 public:
  RunningCommServer(ProtocolHandler* handler, int connectionLimit, int peerLimit = CommServer::kDefaultPeerConnectionLimit)
      : agent_(new SocketCommAgent(0, false)), server_(agent_, handler) {
    server_.SetLogger(&logger_);
    server_.SetConnectionLimit(connectionLimit);
    server_.SetPeerConnectionLimit(peerLimit);
    loop_ = std::thread([this] { server_.Run(); });
    for (int i = 0; i < 200 && agent_->GetBoundPort() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~RunningCommServer() { Stop(); }

  // The bound port; 0 when the server did not listen within a second.
  int Port() const { return agent_->GetBoundPort(); }
  size_t ClientCount() { return server_.ClientCount(); }
  // True when every thread of the server ended within 5 s of the shutdown.
  bool Stop() {
    if (!loop_.joinable()) return true;
    server_.Shutdown();
    loop_.join();
    return server_.WaitIdle(5000);
  }

 private:
  zb::test::RecordingLogger logger_;
  SocketCommAgent* agent_;  // owned by server_
  CommServer server_;
  std::thread loop_;
};

TEST(CommServerLimits, ConnectionsBeyondTheLimitAreRefusedAtOnce) {
  RunningCommServer server(new SilentHandler, 2);
  ASSERT_NE(server.Port(), 0);
  HttpConnection a, b, over;
  ASSERT_TRUE(a.Connect(server.Port()));
  ASSERT_TRUE(b.Connect(server.Port()));
  for (int i = 0; i < 200 && server.ClientCount() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(server.ClientCount(), 2u);
  ASSERT_TRUE(over.Connect(server.Port()));
  EXPECT_TRUE(over.WaitPeerClosed(2000)) << "the third connection is closed, not left waiting";
  EXPECT_FALSE(a.WaitPeerClosed(100)) << "the served ones stay";
  a.Close();
  for (int i = 0; i < 200 && server.ClientCount() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  HttpConnection again;
  ASSERT_TRUE(again.Connect(server.Port()));
  EXPECT_FALSE(again.WaitPeerClosed(300)) << "room again after one closed";
  ASSERT_TRUE(server.Stop());
}

TEST(CommServerLimits, AtTheLimitTheOldestConnectionWithoutAHeadMakesRoom) {
  auto* handler = new EchoHandler;
  handler->SetLimits(60000, 5000);
  RunningCommServer server(handler, 3);
  ASSERT_NE(server.Port(), 0);
  // One connection in the middle of a body (not evictable), then two silent ones.
  HttpConnection busy, silentOld, silentNew;
  ASSERT_TRUE(busy.Connect(server.Port()));
  ASSERT_TRUE(busy.SendRaw("POST /b HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kForm + "Content-Length: 5\r\n\r\nab"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(silentOld.Connect(server.Port()));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(silentNew.Connect(server.Port()));
  for (int i = 0; i < 400 && server.ClientCount() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(server.ClientCount(), 3u);
  // A newcomer is served: the silent connection that waited longest is closed for it.
  HttpConnection newcomer;
  ASSERT_TRUE(newcomer.Connect(server.Port()));
  ASSERT_TRUE(newcomer.SendRaw(zb::test::BuildGet("/new", false)));
  HttpResponse r;
  ASSERT_TRUE(newcomer.ReadResponse(&r, 3000));
  EXPECT_EQ(r.body, "ok /new");
  EXPECT_TRUE(silentOld.WaitPeerClosed(2000));
  EXPECT_FALSE(silentNew.WaitPeerClosed(100));
  ASSERT_TRUE(busy.SendRaw("cde"));
  ASSERT_TRUE(busy.ReadResponse(&r, 3000)) << "the request in progress was left alone";
  EXPECT_EQ(r.body, "ok /b");
  ASSERT_TRUE(server.Stop());
}

// Echoes, and puts a connection whose request path starts with "/group-" in a peer group of that
// name (as a handler does for a session it recognises).
class GroupingHandler : public EchoHandler {
 public:
  std::string PeerGroupOf(const HttpRequest& request) override {
    return request.path.rfind("/group-", 0) == 0 ? request.path.substr(1) : std::string();
  }
};

// A peer at its limit makes room among its own connections (a slow body, else the one waiting
// longest for a head or its body), whatever they do, and never closes a connection of another
// group, even one idle and older.
TEST(CommServerLimits, APeerAtItsLimitMakesRoomAmongItsOwnConnections) {
  struct Case {
    const char* name;
    std::string start;  // what each of the peer's connections sends first
  };
  const Case cases[] = {
      {"silent", ""},
      {"in a head", "GET /x HTTP/1.1\r\n"},
      {"in a body", "POST /b HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kForm + "Content-Length: 500000\r\n\r\n" + std::string(3000, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* handler = new GroupingHandler;
    handler->SetLimits(60000, 5000);
    RunningCommServer server(handler, 50, 3);
    ASSERT_NE(server.Port(), 0);
    const int port = server.Port();
    // The other group's connection: the oldest, idle between requests.
    HttpConnection other;
    ASSERT_TRUE(other.Connect(port));
    ASSERT_TRUE(other.SendRaw(zb::test::BuildGet("/group-admin", true)));
    HttpResponse r;
    ASSERT_TRUE(other.ReadResponse(&r, 3000));
    std::vector<std::unique_ptr<HttpConnection>> peer;
    for (int i = 0; i < 3; ++i) {
      peer.push_back(std::make_unique<HttpConnection>());
      ASSERT_TRUE(peer.back()->Connect(port));
      if (!c.start.empty()) {
        ASSERT_TRUE(peer.back()->SendRaw(c.start));
      }
      for (int w = 0; w < 400 && server.ClientCount() < static_cast<size_t>(i + 2); ++w) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    ASSERT_EQ(server.ClientCount(), 4u);
    HttpConnection newcomer;
    ASSERT_TRUE(newcomer.Connect(port));
    ASSERT_TRUE(newcomer.SendRaw(zb::test::BuildGet("/new", false)));
    ASSERT_TRUE(newcomer.ReadResponse(&r, 3000));
    EXPECT_EQ(r.body, "ok /new");
    int closed = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (closed == 0 && std::chrono::steady_clock::now() < until) {
      for (auto& p : peer) {
        if (p->IsOpen() && p->WaitPeerClosed(20)) {
          ++closed;
          p->Close();
        }
      }
    }
    EXPECT_EQ(closed, 1) << "one of the peer's own connections made room";
    ASSERT_TRUE(other.SendRaw(zb::test::BuildGet("/group-admin", false)));
    ASSERT_TRUE(other.ReadResponse(&r, 3000)) << "the other group's connection was left alone";
    EXPECT_EQ(r.body, "ok /group-admin");
    ASSERT_TRUE(server.Stop());
  }
}

// While holding, keeps a connection that sends nothing for 2 s from being served until released,
// as when the machine is busy and the threads of connections just accepted have not run yet; a
// connection that sends at once is served at once, whichever thread runs first.
class HoldingHandler : public GroupingHandler {
 public:
  void Serve(CommClient* client) override {
    char first;
    if (holding_.load() && client->Peek(&first, 1, 2) < 1) {
      std::unique_lock<std::mutex> lock(lock_);
      released_.wait(lock, [this] { return !holding_.load(); });
    }
    GroupingHandler::Serve(client);
  }
  void HoldSilent() { holding_ = true; }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(lock_);
      holding_ = false;
    }
    released_.notify_all();
  }

 private:
  std::atomic<bool> holding_{false};
  std::mutex lock_;
  std::condition_variable released_;
};

// A connection accepted while no thread has served it yet waits for its first head since its
// accept: at the limit per peer, and at the server's limit, it makes room like any connection
// waiting for a head, and a newcomer is served instead of refused.
TEST(CommServerLimits, ConnectionsNoThreadServedYetMakeRoom) {
  struct Case {
    const char* name;
    bool perPeer;  // the limit met: the peer's own, else the server's (3 either way)
  };
  for (const Case& c : {Case{"limit per peer", true}, Case{"connection limit", false}}) {
    SCOPED_TRACE(c.name);
    auto* handler = new HoldingHandler;
    handler->SetLimits(60000, 5000);
    RunningCommServer server(handler, c.perPeer ? 50 : 3, c.perPeer ? 3 : 50);
    ASSERT_NE(server.Port(), 0);
    const int port = server.Port();
    // Under the limit per peer, another group's connection, idle between requests, stays open.
    HttpConnection other;
    HttpResponse r;
    if (c.perPeer) {
      ASSERT_TRUE(other.Connect(port));
      ASSERT_TRUE(other.SendRaw(zb::test::BuildGet("/group-admin", true)));
      ASSERT_TRUE(other.ReadResponse(&r, 3000));
    }
    const size_t before = c.perPeer ? 1 : 0;
    handler->HoldSilent();
    std::vector<std::unique_ptr<HttpConnection>> held;
    for (size_t i = 0; i < 3; ++i) {
      held.push_back(std::make_unique<HttpConnection>());
      ASSERT_TRUE(held.back()->Connect(port));
      for (int w = 0; w < 400 && server.ClientCount() < before + i + 1; ++w) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    ASSERT_EQ(server.ClientCount(), before + 3);
    HttpConnection newcomer;
    ASSERT_TRUE(newcomer.Connect(port));
    ASSERT_TRUE(newcomer.SendRaw(zb::test::BuildGet("/new", false)));
    const bool answered = newcomer.ReadResponse(&r, 5000);
    handler->Release();
    EXPECT_TRUE(answered) << "the newcomer was refused though connections waited for their first head";
    if (answered) {
      EXPECT_EQ(r.body, "ok /new");
    }
    EXPECT_TRUE(held.front()->WaitPeerClosed(2000)) << "the one accepted first made room";
    for (size_t i = 1; i < held.size(); ++i) {
      EXPECT_FALSE(held[i]->WaitPeerClosed(100)) << "held connection " << i << " stays";
    }
    if (c.perPeer) {
      ASSERT_TRUE(other.SendRaw(zb::test::BuildGet("/group-admin", false)));
      ASSERT_TRUE(other.ReadResponse(&r, 3000)) << "the other group's connection was left alone";
      EXPECT_EQ(r.body, "ok /group-admin");
    }
    ASSERT_TRUE(server.Stop());
  }
}

// The accept backlog of the listening socket bound to `port`, read back from the kernel (for a
// listening socket tcpi_sacked holds the backlog); -1 when no such socket is found.
int ListenBacklogOfPort(int port) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int backlog = -1;
  while (dirent* e = ::readdir(dir)) {
    const int fd = std::atoi(e->d_name);
    if (fd <= 2) continue;
    int listening = 0;
    socklen_t len = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening) continue;
    sockaddr_in addr {};
    len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || ntohs(addr.sin_port) != port) continue;
    tcp_info info {};
    len = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0) backlog = static_cast<int>(info.tcpi_sacked);
  }
  ::closedir(dir);
  return backlog;
}

TEST(CommServerLimits, ListenerQueuesAtLeast128Connections) {
  SocketCommAgent agent(0, false);
  zb::test::RecordingLogger logger;
  agent.SetLogger(&logger);
  ASSERT_EQ(agent.Listen(), 0);
  EXPECT_GE(ListenBacklogOfPort(agent.GetBoundPort()), 128);
  agent.Close();
}

}  // namespace

}  // namespace zb
