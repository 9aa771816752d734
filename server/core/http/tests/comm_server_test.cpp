// The connection server over real loopback sockets: client threads and their pool, the registry,
// shutdown passes, handlers that throw or never return, and a port that is taken.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server/core/http/comm_server.h"
#include "server/core/http/socket_comm_agent.h"
#include "tests/support/free_port.h"
#include "tests/support/http_client.h"

namespace zb {

namespace {

using namespace std::chrono_literals;

// Collects log lines.
class CaptureLogger : public ConsoleLogger {
 public:
  bool Print(int, const char* text) override {
    std::lock_guard<std::mutex> guard(lock);
    lines.emplace_back(text ? text : "");
    return true;
  }
  bool Has(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock);
    for (const auto& l : lines) {
      if (l == text) return true;
    }
    return false;
  }
  std::mutex lock;
  std::vector<std::string> lines;
};

// What a test handler does with its connection.
//  kGreet: waits until the test opens the gate for it (connections in the order their handlers
//  began), sends "hi\n", then reads until the connection closes.
enum class Mode { kReadUntilClosed, kThrow, kIgnoreClose, kGreet };

class TestHandler : public ProtocolHandler {
 public:
  explicit TestHandler(Mode mode) : mode_(mode) {}
  void Serve(CommClient* client) override {
    const int ticket = served++;
    if (mode_ == Mode::kThrow) throw std::runtime_error("handler failed");
    char buf[64];
    if (mode_ == Mode::kIgnoreClose) {
      // A handler busy with something else: it returns only when the test lets it.
      while (!release.load()) std::this_thread::sleep_for(1ms);
      return;
    }
    if (mode_ == Mode::kGreet) {
      {
        std::unique_lock<std::mutex> lock(gateLock_);
        gateOpened_.wait(lock, [&] { return ticket < gate_; });
      }
      client->Send("hi\n", 3, -1);
    }
    while (client->Receive(buf, sizeof buf, -1) > 0) {
    }
  }
  bool Accepts(CommClient*) override { return true; }
  // kGreet: the first `count` connections (by the order their handlers began) may greet.
  void OpenGate(int count) {
    std::lock_guard<std::mutex> lock(gateLock_);
    gate_ = count;
    gateOpened_.notify_all();
  }
  std::atomic<int> served{0};
  std::atomic<bool> release{false};

 private:
  Mode mode_;
  std::mutex gateLock_;
  std::condition_variable gateOpened_;
  int gate_ = INT_MAX;
};

// Waits up to `ms` for `condition`; its last answer.
bool WaitFor(const std::function<bool()>& condition, int ms = 5000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Reads the greeting of a kGreet handler from `c` (up to 10 s).
bool ReadGreeting(zb::test::HttpConnection& c) {
  std::string got;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (got.size() < 3 && std::chrono::steady_clock::now() < until) {
    pollfd p{c.Fd(), POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char b[8];
    const ssize_t n = ::recv(c.Fd(), b, sizeof b, 0);
    if (n <= 0) return false;
    got.append(b, static_cast<size_t>(n));
  }
  return got == "hi\n";
}

// A CommServer on an ephemeral loopback port with its accept loop on a thread of its own.
class Fixture {
 public:
  explicit Fixture(Mode mode) {
    agent = new SocketCommAgent(0, false);
    handler = new TestHandler(mode);
    server = std::make_unique<CommServer>(agent, handler);
    server->SetLogger(&logger);
    server->SetWaits(10000, 10);
    loop = std::thread([this] { runResult = server->Run(); });
    for (int i = 0; i < 500 && !server->IsRunning(); ++i) std::this_thread::sleep_for(2ms);
  }
  ~Fixture() {
    handler->release = true;
    handler->OpenGate(INT_MAX);
    server->Shutdown();
    if (loop.joinable()) loop.join();
    server->WaitIdle(5000);
  }
  int Port() const { return agent->GetBoundPort(); }
  bool WaitClients(size_t n, int ms = 3000) {
    for (int i = 0; i < ms / 2; ++i) {
      if (server->ClientCount() == n) return true;
      std::this_thread::sleep_for(2ms);
    }
    return server->ClientCount() == n;
  }

  CaptureLogger logger;
  SocketCommAgent* agent;
  TestHandler* handler;
  std::unique_ptr<CommServer> server;
  std::thread loop;
  std::atomic<int> runResult{99};
};

TEST(CommServer, TenConnectionsGetTenThreadsAndUnregister) {
  Fixture f(Mode::kReadUntilClosed);
  ASSERT_TRUE(f.server->IsRunning());
  std::vector<std::unique_ptr<zb::test::HttpConnection>> clients;
  for (int i = 0; i < 10; ++i) {
    clients.push_back(std::make_unique<zb::test::HttpConnection>());
    ASSERT_TRUE(clients.back()->Connect(f.Port()));
  }
  EXPECT_TRUE(f.WaitClients(10));
  // A connection is registered before its thread reaches the handler.
  for (int i = 0; i < 1500 && f.handler->served.load() < 10; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(f.handler->served.load(), 10);
  clients.clear();  // the peers close
  EXPECT_TRUE(f.WaitClients(0));
  EXPECT_TRUE(f.server->UpdateClients(2, nullptr, nullptr));  // empty
}

TEST(CommServer, ShutdownWithoutConnectionsPrintsNothingAndIsDoneOnce) {
  Fixture f(Mode::kReadUntilClosed);
  testing::internal::CaptureStdout();
  auto start = std::chrono::steady_clock::now();
  f.server->Shutdown();
  f.loop.join();
  f.server->Shutdown();  // a second shutdown does nothing
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("wait "), std::string::npos) << out;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(f.runResult.load(), 0);
  EXPECT_FALSE(f.server->IsRunning());
  EXPECT_TRUE(f.logger.Has("Server is shutting down..."));
  EXPECT_TRUE(f.server->WaitIdle(2000));
  EXPECT_FALSE(zb::test::CanConnect("127.0.0.1", f.Port()));
}

TEST(CommServer, ShutdownPassesWhileHandlersDoNotReturn) {
  Fixture f(Mode::kIgnoreClose);
  zb::test::HttpConnection a, b;
  ASSERT_TRUE(a.Connect(f.Port()));
  ASSERT_TRUE(b.Connect(f.Port()));
  ASSERT_TRUE(f.WaitClients(2));
  testing::internal::CaptureStdout();
  f.server->Shutdown();
  std::string out = testing::internal::GetCapturedStdout();
  std::string expected;
  for (int left = 11; left >= 1; --left) expected += "wait " + std::to_string(left) + "\n";
  EXPECT_EQ(out, expected);
  // The connections were closed (the peers see the end) although the handlers still run.
  EXPECT_TRUE(a.WaitPeerClosed(2000));
  EXPECT_TRUE(b.WaitPeerClosed(2000));
  EXPECT_FALSE(f.server->IsIdle());
  f.handler->release = true;
  EXPECT_TRUE(f.server->WaitIdle(3000));
  EXPECT_EQ(f.server->ClientCount(), 0u);
}

TEST(CommServer, ShutdownEndsAsSoonAsTheLastConnectionLeaves) {
  Fixture f(Mode::kReadUntilClosed);
  f.server->SetWaits(10000, 5000);
  zb::test::HttpConnection a;
  ASSERT_TRUE(a.Connect(f.Port()));
  ASSERT_TRUE(f.WaitClients(1));
  testing::internal::CaptureStdout();
  auto start = std::chrono::steady_clock::now();
  f.server->Shutdown();  // closing the connection ends its blocked receive
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  EXPECT_EQ(out, "wait 6\n");
  EXPECT_EQ(f.server->ClientCount(), 0u);
}

TEST(CommServer, AThrowingHandlerStillGetsItsConnectionClosed) {
  Fixture f(Mode::kThrow);
  zb::test::HttpConnection a;
  ASSERT_TRUE(a.Connect(f.Port()));
  EXPECT_TRUE(a.WaitPeerClosed(3000));
  EXPECT_TRUE(f.WaitClients(0));
  // The accept loop goes on with the next connection.
  zb::test::HttpConnection b;
  ASSERT_TRUE(b.Connect(f.Port()));
  EXPECT_TRUE(b.WaitPeerClosed(3000));
  EXPECT_EQ(f.handler->served.load(), 2);
}

TEST(CommServer, ATakenPortMeansNoAcceptLoop) {
  Fixture first(Mode::kReadUntilClosed);
  CaptureLogger logger;
  auto* agent = new SocketCommAgent(static_cast<uint16_t>(first.Port()), false);
  CommServer second(agent, new TestHandler(Mode::kReadUntilClosed));
  second.SetLogger(&logger);
  EXPECT_EQ(second.Run(), -1);
  EXPECT_TRUE(logger.Has("Failed to start listening\n"));
  EXPECT_FALSE(second.IsRunning());
  EXPECT_TRUE(second.IsIdle());
}

TEST(CommServer, ShutdownBeforeRunKeepsTheListenerClosed) {
  CaptureLogger logger;
  auto* agent = new SocketCommAgent(0, false);
  CommServer server(agent, new TestHandler(Mode::kReadUntilClosed));
  server.SetLogger(&logger);
  server.Shutdown();
  EXPECT_EQ(server.Run(), 0);  // returns at once instead of serving
  EXPECT_FALSE(server.IsRunning());
  EXPECT_FALSE(agent->IsListening());
}

// A listener whose Listen waits until the test lets it go: a shutdown can then come while Run is
// still opening the listener, as a stop during the server's start does.
class HeldListener : public CommAgent {
 public:
  int Listen() override {
    entered = true;
    std::unique_lock<std::mutex> lock(mutex_);
    released_.wait(lock, [&] { return release_; });
    return 0;
  }
  int Accept(CommClient** client) override {
    *client = nullptr;
    return -1;
  }
  int Close() override { return 0; }
  bool IsListening() override { return false; }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    release_ = true;
    released_.notify_all();
  }
  std::atomic<bool> entered{false};

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
};

// The object may be deleted once it is idle: a Run still opening its listener keeps it busy, also
// when the shutdown came meanwhile, or the deleter frees what Run is about to touch.
TEST(CommServer, AShutdownDuringListenLeavesTheServerBusyUntilRunReturns) {
  CaptureLogger logger;
  auto* agent = new HeldListener;
  auto server = std::make_unique<CommServer>(agent, new TestHandler(Mode::kReadUntilClosed));
  server->SetLogger(&logger);
  std::atomic<int> result{99};
  std::thread loop([&] { result = server->Run(); });
  for (int i = 0; i < 2500 && !agent->entered.load(); ++i) std::this_thread::sleep_for(2ms);
  ASSERT_TRUE(agent->entered.load());
  server->Shutdown();
  EXPECT_FALSE(server->IsIdle()) << "Run is still inside Listen";
  EXPECT_FALSE(server->WaitIdle(50));
  agent->Release();
  loop.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_TRUE(server->WaitIdle(2000));
  EXPECT_FALSE(server->IsRunning());
}

// ---- the pool of client threads ----

// Opens `count` connections at once, each kept open.
std::vector<std::unique_ptr<zb::test::HttpConnection>> OpenConnections(int port, int count) {
  std::vector<std::unique_ptr<zb::test::HttpConnection>> open;
  for (int i = 0; i < count; ++i) {
    open.push_back(std::make_unique<zb::test::HttpConnection>());
    if (!open.back()->Connect(port)) open.pop_back();
  }
  return open;
}

TEST(CommServerPool, AThreadWhoseConnectionEndedServesTheNextAndEndsAtTheStop) {
  Fixture f(Mode::kGreet);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    zb::test::HttpConnection c;
    ASSERT_TRUE(c.Connect(f.Port()));
    ASSERT_TRUE(ReadGreeting(c));
    c.Close();
    ASSERT_TRUE(WaitFor([&] { return f.server->ClientCount() == 0 && f.server->ParkedThreadCount() == 1; }));
    EXPECT_EQ(f.server->ThreadCount(), 1) << "the parked thread took the connection";
  }
  EXPECT_EQ(f.handler->served.load(), 5);
  f.server->Shutdown();
  f.loop.join();
  // The parked thread ends with the accept loop, not at the end of its idle wait.
  EXPECT_TRUE(f.server->WaitIdle(CommServer::kParkedThreadIdleMs / 2));
  EXPECT_EQ(f.server->ThreadCount(), 0);
}

// More connections at once than threads are parked: each gets a thread at once (none waits for a
// busy one), and when they end only the pool's limit of threads stays parked.
TEST(CommServerPool, MoreConnectionsAtOnceThanParkedThreadsAreAllServed) {
  Fixture f(Mode::kGreet);
  const int pooled = CommServer::kParkedThreadLimit;
  {
    auto first = OpenConnections(f.Port(), pooled);
    ASSERT_EQ(static_cast<int>(first.size()), pooled);
    for (auto& c : first) ASSERT_TRUE(ReadGreeting(*c));
  }
  ASSERT_TRUE(WaitFor([&] { return f.server->ClientCount() == 0 && f.server->ParkedThreadCount() == pooled; }));
  ASSERT_EQ(f.server->ThreadCount(), pooled);

  f.handler->OpenGate(pooled);  // the next handlers hold their connections until let go
  const int over = pooled + 8;
  auto held = OpenConnections(f.Port(), over);
  ASSERT_EQ(static_cast<int>(held.size()), over);
  // Every connection reached a handler while all the others were still held.
  ASSERT_TRUE(WaitFor([&] { return f.handler->served.load() == pooled + over; }));
  EXPECT_EQ(f.server->ClientCount(), static_cast<size_t>(over));
  EXPECT_EQ(f.server->ThreadCount(), over);
  EXPECT_EQ(f.server->ParkedThreadCount(), 0);
  f.handler->OpenGate(INT_MAX);
  for (auto& c : held) EXPECT_TRUE(ReadGreeting(*c));
  held.clear();
  EXPECT_TRUE(WaitFor([&] {
    return f.server->ClientCount() == 0 && f.server->ParkedThreadCount() == pooled && f.server->ThreadCount() == pooled;
  })) << "threads: " << f.server->ThreadCount() << ", parked: " << f.server->ParkedThreadCount();
}

// A stop while every client thread is busy (parked ones took new connections, others were started):
// the passes close every connection, no thread parks after the accept loop ended, and the object is
// idle as soon as the handlers return.
TEST(CommServerPool, AStopWhileEveryThreadIsBusy) {
  Fixture f(Mode::kGreet);
  {
    auto first = OpenConnections(f.Port(), 4);
    ASSERT_EQ(first.size(), 4u);
    for (auto& c : first) ASSERT_TRUE(ReadGreeting(*c));
  }
  ASSERT_TRUE(WaitFor([&] { return f.server->ClientCount() == 0 && f.server->ParkedThreadCount() == 4; }));
  f.handler->OpenGate(4);
  auto held = OpenConnections(f.Port(), 6);
  ASSERT_EQ(held.size(), 6u);
  ASSERT_TRUE(WaitFor([&] { return f.handler->served.load() == 10; }));
  ASSERT_EQ(f.server->ThreadCount(), 6);
  ASSERT_EQ(f.server->ParkedThreadCount(), 0);

  testing::internal::CaptureStdout();
  f.server->Shutdown();
  std::string out = testing::internal::GetCapturedStdout();
  f.loop.join();
  std::string expected;
  for (int left = 6 * 5 + 1; left >= 1; --left) expected += "wait " + std::to_string(left) + "\n";
  EXPECT_EQ(out, expected);
  for (auto& c : held) EXPECT_TRUE(c->WaitPeerClosed(2000));
  EXPECT_FALSE(f.server->IsIdle()) << "the handlers still run";
  f.handler->OpenGate(INT_MAX);
  EXPECT_TRUE(f.server->WaitIdle(CommServer::kParkedThreadIdleMs / 2));
  EXPECT_EQ(f.server->ThreadCount(), 0);
  EXPECT_EQ(f.server->ParkedThreadCount(), 0);
  EXPECT_EQ(f.server->ClientCount(), 0u);
}

// A connection whose peer went (closed or reset) before its handler read anything ends like any
// other, and its thread goes on with the next connection.
TEST(CommServerPool, AConnectionClosedByItsPeerBeforeItIsServed) {
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    Fixture f(Mode::kGreet);
    zb::test::HttpConnection first;
    ASSERT_TRUE(first.Connect(f.Port()));
    ASSERT_TRUE(ReadGreeting(first));
    first.Close();
    ASSERT_TRUE(WaitFor([&] { return f.server->ClientCount() == 0 && f.server->ParkedThreadCount() == 1; }));

    f.handler->OpenGate(1);
    zb::test::HttpConnection gone;
    ASSERT_TRUE(gone.Connect(f.Port()));
    ASSERT_TRUE(WaitFor([&] { return f.handler->served.load() == 2; }));
    if (reset) {
      linger abort{1, 0};
      ASSERT_EQ(::setsockopt(gone.Fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    }
    gone.Close();
    f.handler->OpenGate(INT_MAX);
    ASSERT_TRUE(WaitFor([&] { return f.server->ClientCount() == 0 && f.server->ParkedThreadCount() == 1; }));
    EXPECT_EQ(f.server->ThreadCount(), 1);

    zb::test::HttpConnection next;
    ASSERT_TRUE(next.Connect(f.Port()));
    EXPECT_TRUE(ReadGreeting(next));
    EXPECT_EQ(f.server->ThreadCount(), 1);
    EXPECT_EQ(f.handler->served.load(), 3);
  }
}

// Parked threads that end after their idle wait while connections keep coming: each connection is
// served, by a parked thread or a new one, whichever way the hand-over and the end of a wait meet.
TEST(CommServerPool, ParkedThreadsEndingAtTheirIdleWaitMissNoConnection) {
  Fixture f(Mode::kGreet);
  f.server->SetWaits(10000, 10, 1);
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE(i);
    zb::test::HttpConnection c;
    ASSERT_TRUE(c.Connect(f.Port()));
    ASSERT_TRUE(ReadGreeting(c));
  }
  EXPECT_TRUE(WaitFor([&] { return f.server->ThreadCount() == 0 && f.server->ClientCount() == 0; }))
      << "idle parked threads end";
  EXPECT_EQ(f.handler->served.load(), 50);
}

TEST(LaunchSignal, AtMostOnePendingRelease) {
  LaunchSignal s;
  EXPECT_FALSE(s.Wait(0));
  s.Release();
  s.Release();
  EXPECT_TRUE(s.Wait(0));
  EXPECT_FALSE(s.Wait(10));
}

}  // namespace

}  // namespace zb
