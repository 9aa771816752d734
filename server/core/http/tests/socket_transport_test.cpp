// The TCP listener and connection over real loopback sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "server/core/http/socket_comm_agent.h"
#include "server/core/http/socket_comm_client.h"
#include "server/core/http/tests/transport_test_util.h"
#include "server/core/runtime/result_code.h"

namespace zb {

namespace {

using Clock = std::chrono::steady_clock;

// Returns a connected socket that the caller must close, or -1 on failure. A receiveBuffer of 0
// keeps the system's default size.
int ConnectTo(int port, int receiveBuffer = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Set before connect, because TCP settles its window scaling during the handshake.
  if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A listener on a free loopback port with one accepted connection and the raw peer socket.
class SocketPairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    agent_ = std::make_unique<SocketCommAgent>(0, false);
    agent_->SetLogger(&logger_);
    // These 300 ms limits apply where a test passes -1 as the time-out. They are set before Accept
    // so that the accepted connection gets them.
    agent_->SetClientTimeouts(300, 300);
    ASSERT_EQ(agent_->Listen(), 0);
    ASSERT_TRUE(agent_->IsListening());
    ASSERT_NE(agent_->GetBoundPort(), 0);
    // Connecting before Accept works on one thread: the kernel completes the handshake for a
    // listening socket and queues the connection.
    peer_ = ConnectTo(agent_->GetBoundPort(), ReceiveBuffer());
    ASSERT_GE(peer_, 0);
    CommClient* accepted = nullptr;
    ASSERT_EQ(agent_->Accept(&accepted), 0);
    ASSERT_NE(accepted, nullptr);
    client_.reset(accepted);
  }
  void TearDown() override {
    if (peer_ >= 0) ::close(peer_);
  }
  // SetUp asks for this before it connects, so a derived fixture can shrink the peer's buffer in
  // time.
  virtual int ReceiveBuffer() { return 0; }

  // Members are destroyed in reverse order, so the connection goes first, then the agent, and last
  // the logger whose address the agent was given.
  zb::test::RecordingLogger logger_;
  std::unique_ptr<SocketCommAgent> agent_;
  std::unique_ptr<CommClient> client_;
  // -1 means there is nothing to close. A test that closes the peer itself must put -1 back, or
  // TearDown would close the same descriptor number again.
  int peer_ = -1;
};

TEST_F(SocketPairTest, AcceptedConnectionKnowsItsPeer) {
  EXPECT_TRUE(client_->IsConnected());
  EXPECT_EQ(client_->GetPeerAddress(), "127.0.0.1");
  const std::string name = client_->GetName();
  EXPECT_EQ(name.rfind("Socket Client(127.0.0.1 : ", 0), 0u) << name;
  EXPECT_EQ(name.back(), ')');
  double a = 0, b = 0;
  // The values reported are 2000 and 1000, not the 300 ms set in SetUp, so GetTimeouts does not
  // report those limits.
  EXPECT_EQ(client_->GetTimeouts(&a, &b), 0);
  EXPECT_EQ(a, 2000.0);
  EXPECT_EQ(b, 1000.0);
  EXPECT_EQ(logger_.Count("0:Start listening port 0..."), 1);
}

TEST_F(SocketPairTest, PeekLeavesBytesReceiveTakesThem) {
  ASSERT_EQ(::send(peer_, "GET /x", 6, 0), 6);
  char buf[16] = {};
  EXPECT_EQ(client_->Peek(buf, 4, 1), 4);
  EXPECT_EQ(std::string(buf, 4), "GET ");
  // Peek took nothing away, so all 6 bytes are still there. Receive returns what has arrived and
  // does not wait to fill the 16 bytes.
  EXPECT_EQ(client_->Receive(buf, sizeof buf, 1), 6);
  EXPECT_EQ(std::string(buf, 6), "GET /x");
}

TEST_F(SocketPairTest, ReceiveResults) {
  char buf[8];
  // Nothing arrives: a time-out, after the connection's own limit for -1 and at once for 0.
  auto start = Clock::now();
  EXPECT_EQ(client_->Receive(buf, sizeof buf, -1), AsResult(ResultCode::Timeout));
  // The limit is 300 ms; 250 leaves room for timer differences, and the wide upper bound allows
  // for a slow machine.
  EXPECT_GE(MsSince(start), 250);
  EXPECT_LT(MsSince(start), 3000);
  EXPECT_EQ(client_->Receive(buf, sizeof buf, 0), AsResult(ResultCode::Timeout));
  // The peer closes: not found.
  ::close(peer_);
  peer_ = -1;
  EXPECT_EQ(client_->Receive(buf, sizeof buf, -1), AsResult(ResultCode::NotFound));
  EXPECT_EQ(client_->Peek(buf, sizeof buf, -1), AsResult(ResultCode::NotFound));
  // After Close: 0 without touching the socket.
  EXPECT_EQ(client_->Close(), 0);
  EXPECT_FALSE(client_->IsConnected());
  EXPECT_EQ(client_->Receive(buf, sizeof buf, -1), 0);
  EXPECT_EQ(client_->Send("x", 1, -1), 0);
  EXPECT_EQ(client_->Close(), 0);  // again: nothing happens
}

TEST_F(SocketPairTest, CloseFromAnotherThreadWakesABlockedReceive) {
  // With the usual 300 ms limit the Receive could end by itself. At 60 s, a return within 5 s can
  // only come from Close.
  static_cast<SocketCommClient*>(client_.get())->SetIoTimeouts(60000, 60000);
  int result = 1;
  auto start = Clock::now();
  std::thread reader([&] {
    char buf[8];
    result = client_->Receive(buf, sizeof buf, -1);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  client_->Close();
  reader.join();
  EXPECT_EQ(result, AsResult(ResultCode::NotFound));
  EXPECT_LT(MsSince(start), 5000);
  // The peer sees the connection end.
  char buf[4];
  EXPECT_EQ(::recv(peer_, buf, sizeof buf, 0), 0);
}

TEST_F(SocketPairTest, SendToAClosedPeerFailsWithoutSignal) {
  ::close(peer_);
  peer_ = -1;
  std::string data(64 * 1024, 'x');
  // Starts at the full size so that the loop is entered; it then runs on only while each send
  // takes all 65536 bytes.
  int result = static_cast<int>(data.size());
  // The first sends may still be taken by the kernel; later ones fail with a reset, never SIGPIPE.
  for (int i = 0; i < 50 && result == static_cast<int>(data.size()); ++i) {
    result = client_->Send(data.data(), static_cast<int>(data.size()), -1);
    // Gives the peer's reset time to arrive before the next send.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(result, -1);
}

TEST_F(SocketPairTest, OnBrokenClosesAndLogs) {
  EXPECT_EQ(client_->OnBroken(AsResult(ResultCode::NotFound)), AsResult(ResultCode::NotFound));
  EXPECT_FALSE(client_->IsConnected());
  bool found = false;
  for (const auto& line : logger_.Lines()) {
    // The peer's port differs from run to run, so the text before it and the text after it are
    // matched separately.
    found = found || (line.rfind("2:Socket Client(127.0.0.1 : ", 0) == 0 &&
                      line.find(") Broken with error code c0000002") != std::string::npos);
  }
  EXPECT_TRUE(found);
}

// A peer that reads slowly gets every byte: partial sends are continued.
TEST_F(SocketPairTest, LargeSendArrivesWhole) {
  // 8 MB is more than the socket buffers normally hold, so the send has to go on while the reader
  // drains them.
  std::string data(8 * 1024 * 1024, '\0');
  // The pattern repeats only every 256 bytes, so most lost, doubled or swapped pieces show up in
  // the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  std::string got;
  std::thread reader([&] {
    char buf[65536];
    while (got.size() < data.size()) {
      ssize_t n = ::recv(peer_, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
  });
  static_cast<SocketCommClient*>(client_.get())->SetIoTimeouts(5000, 5000);
  EXPECT_EQ(client_->Send(data.data(), static_cast<int>(data.size()), -1), static_cast<int>(data.size()));
  reader.join();
  EXPECT_TRUE(got == data);
}

// A header and a body sent as one gathered write arrive whole and in order, whatever their sizes:
// writes that stop inside the header, at its end or inside the body are continued.
TEST_F(SocketPairTest, GatheredSendArrivesWholeInOrder) {
  static_cast<SocketCommClient*>(client_.get())->SetIoTimeouts(5000, 5000);
  // The sizes cover an empty header, an empty body, both empty (a result of 0), and headers and
  // bodies large enough for a write to stop inside either.
  const struct {
    size_t head;
    size_t body;
  } cases[] = {{0, 0}, {120, 0}, {0, 120}, {120, 1}, {1, 3 * 1024 * 1024}, {300 * 1024, 5 * 1024 * 1024 + 7},
               {4 * 1024 * 1024, 1}};
  for (const auto& c : cases) {
    std::string head(c.head, '\0');
    std::string body(c.body, '\0');
    // The header holds only letters while the body runs through all byte values, so parts sent in
    // the wrong order do not compare equal.
    for (size_t i = 0; i < head.size(); ++i) head[i] = static_cast<char>('a' + i % 26);
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
    const size_t total = head.size() + body.size();
    std::string got;
    std::thread reader([&] {
      char buf[16384];
      while (got.size() < total) {
        ssize_t n = ::recv(peer_, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
      }
    });
    EXPECT_EQ(client_->SendGathered(head.data(), static_cast<int>(head.size()), body.data(),
                                    static_cast<int>(body.size()), -1),
              static_cast<int>(total))
        << c.head << " + " << c.body;
    reader.join();
    EXPECT_TRUE(got == head + body) << c.head << " + " << c.body << ": " << got.size() << " bytes";
  }
  // A negative length, or a null pointer with a length above 0, gives -1. After Close the result
  // is 0, as it is for Send.
  EXPECT_EQ(client_->SendGathered("x", -1, "y", 1, -1), -1);
  EXPECT_EQ(client_->SendGathered(nullptr, 3, "y", 1, -1), -1);
  client_->Close();
  EXPECT_EQ(client_->SendGathered("x", 1, "y", 1, -1), 0);
}

class StalledPeerTest : public SocketPairTest {
 protected:
  // The peer never reads, and its small buffer fills quickly, so the sender soon has to wait.
  int ReceiveBuffer() override { return 4096; }
};

// A peer that stops reading cannot hold the sender longer than the send limit.
TEST_F(StalledPeerTest, SendGivesUpAfterTheSendLimit) {
  std::string data(16 * 1024 * 1024, 'y');
  auto start = Clock::now();
  EXPECT_EQ(client_->Send(data.data(), static_cast<int>(data.size()), -1), AsResult(ResultCode::Timeout));
  EXPECT_GE(MsSince(start), 250);
  EXPECT_LT(MsSince(start), 5000);
  start = Clock::now();
  // The last argument is in seconds and replaces the connection's own limit: 1 means about 1000 ms
  // instead of 300, hence the lower bound of 900.
  EXPECT_EQ(client_->Send(data.data(), static_cast<int>(data.size()), 1), AsResult(ResultCode::Timeout));
  EXPECT_GE(MsSince(start), 900);
  const std::string head(1024, 'h');
  start = Clock::now();
  EXPECT_EQ(client_->SendGathered(head.data(), static_cast<int>(head.size()), data.data(), static_cast<int>(data.size()), -1),
            AsResult(ResultCode::Timeout));
  EXPECT_GE(MsSince(start), 250);
}

TEST(SocketCommAgentTest, PortInUseAndRepeatedClose) {
  zb::test::RecordingLogger logger;
  SocketCommAgent first(0, false);
  first.SetLogger(&logger);
  ASSERT_EQ(first.Listen(), 0);
  SocketCommAgent second(first.GetBoundPort(), false);
  second.SetLogger(&logger);
  EXPECT_EQ(second.Listen(), -1);
  EXPECT_FALSE(second.IsListening());
  EXPECT_EQ(logger.Count("2:bind error"), 1);
  // Starts as a non-null value that is never dereferenced, so the check below proves that a failed
  // Accept sets the pointer to null.
  CommClient* none = reinterpret_cast<CommClient*>(1);
  EXPECT_EQ(second.Accept(&none), -1);
  EXPECT_EQ(none, nullptr);

  EXPECT_EQ(first.Close(), 0);
  EXPECT_FALSE(first.IsListening());
  EXPECT_EQ(first.Close(), 0);
  // Both Close calls log the line, even though the second finds the listener already closed.
  EXPECT_EQ(logger.Count("0:SocketCommAgent closed."), 2);
  EXPECT_EQ(first.Accept(&none), -1);
}

TEST(SocketCommAgentTest, CloseWakesAPendingAccept) {
  zb::test::RecordingLogger logger;
  SocketCommAgent agent(0, false);
  agent.SetLogger(&logger);
  ASSERT_EQ(agent.Listen(), 0);
  // Read while the listener is open, since the same port is bound again after Close.
  const int port = agent.GetBoundPort();
  int result = 0;
  CommClient* client = nullptr;
  std::thread acceptor([&] { result = agent.Accept(&client); });
  // Lets the other thread block inside Accept first, so that Close has a pending call to wake.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto start = Clock::now();
  agent.Close();
  acceptor.join();
  EXPECT_EQ(result, -1);
  EXPECT_EQ(client, nullptr);
  EXPECT_LT(MsSince(start), 30000);  // an Accept that is not woken never ends
  EXPECT_EQ(logger.Count("2:SocketCommAgent::Accept failed"), 0) << "a closed listener is no failure";
  // The port is free again.
  SocketCommAgent again(static_cast<uint16_t>(port), false);
  again.SetLogger(&logger);
  EXPECT_EQ(again.Listen(), 0);
}

TEST(SocketCommAgentTest, PeerThatResetsBeforeAcceptDoesNotEndTheListener) {
  zb::test::RecordingLogger logger;
  SocketCommAgent agent(0, false);
  agent.SetLogger(&logger);
  ASSERT_EQ(agent.Listen(), 0);
  // Connect and reset at once (linger 0), then connect properly.
  int gone = ConnectTo(agent.GetBoundPort());
  ASSERT_GE(gone, 0);
  // Linger switched on with a time of 0 makes close send a reset instead of the normal end of
  // stream.
  linger lg{1, 0};
  ::setsockopt(gone, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  ::close(gone);
  int fine = ConnectTo(agent.GetBoundPort());
  ASSERT_GE(fine, 0);
  ASSERT_EQ(::send(fine, "hi", 2, 0), 2);
  // The reset connection may be handed out (then reading it fails) or skipped; the listener keeps
  // going until the good one arrives.
  bool gotGood = false;
  // Two rounds are enough: at most one dead connection is queued ahead of the good one.
  for (int i = 0; i < 2 && !gotGood; ++i) {
    CommClient* client = nullptr;
    ASSERT_EQ(agent.Accept(&client), 0);
    // Accept hands over a raw pointer that the caller must delete, so each round takes ownership
    // at once.
    std::unique_ptr<CommClient> owned(client);
    char buf[4];
    // Only the good connection can deliver the 2 bytes of "hi"; the reset one gives another result
    // and the loop goes on.
    gotGood = client->Receive(buf, sizeof buf, 2) == 2;
  }
  EXPECT_TRUE(gotGood);
  EXPECT_TRUE(agent.IsListening());
  ::close(fine);
}

}  // namespace

}  // namespace zb
