// The connection server over real loopback sockets: client threads, the registry, shutdown passes,
// handlers that throw or never return, and a port that is taken.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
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
enum class Mode { kReadUntilClosed, kThrow, kIgnoreClose };

class TestHandler : public ProtocolHandler {
 public:
  explicit TestHandler(Mode mode) : mode_(mode) {}
  void Serve(CommClient* client) override {
    ++served;
    if (mode_ == Mode::kThrow) throw std::runtime_error("handler failed");
    char buf[64];
    if (mode_ == Mode::kIgnoreClose) {
      // A handler busy with something else: it returns only when the test lets it.
      while (!release.load()) std::this_thread::sleep_for(1ms);
      return;
    }
    while (client->Receive(buf, sizeof buf, -1) > 0) {
    }
  }
  bool Accepts(CommClient*) override { return true; }
  std::atomic<int> served{0};
  std::atomic<bool> release{false};

 private:
  Mode mode_;
};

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

TEST(LaunchSignal, AtMostOnePendingRelease) {
  LaunchSignal s;
  EXPECT_FALSE(s.Wait(0));
  s.Release();
  s.Release();
  EXPECT_TRUE(s.Wait(0));
  EXPECT_FALSE(s.Wait(10));
}

}  // namespace
