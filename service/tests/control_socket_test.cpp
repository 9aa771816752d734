// The control socket with real clients: replies, bad requests, the caller check, the client limit,
// the receive time-out, and the socket file's life.
#include "service/control_socket.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "service/tests/service_test_support.h"
#include "tests/support/temp_folder.h"

namespace zb::service {
namespace {

// Answers queries for "nvliop" with 1, everything else with 0.
class FixedActions : public ControlActions {
 public:
  uint32_t StartServer(const std::string& n) override { return n == "nvliop" ? 1 : 0; }
  uint32_t StopServer(const std::string& n) override { return n == "nvliop" ? 1 : 0; }
  uint32_t QueryServer(const std::string& n) override {
    // Only queries are counted. The server runs on another thread than the test that reads the
    // counter, hence the atomic.
    ++queries;
    return n == "nvliop" ? 1 : 0;
  }
  std::atomic<int> queries{0};
};

// Returns a connected descriptor that the caller closes, or -1. The socket type keeps message
// boundaries, so one send is one request and one recv is one reply.
int Connect(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address was zeroed and one byte is left out of the copy, so the path always ends with a
  // terminator.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  // Bounds each recv to 5 s, so a server that never answers fails the test instead of hanging it.
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Sends one message and reads one reply; the reply ("" when the server closed instead).
std::string Exchange(int fd, const std::string& request) {
  // Without MSG_NOSIGNAL, sending to a connection the server has already closed would raise
  // SIGPIPE and end the whole test program.
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return "";
  char buf[1024];
  ssize_t n = recv(fd, buf, sizeof buf, 0);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// True when the server ends the connection (end of file) within 5 s.
bool ClosedByServer(int fd) {
  char c;
  // Zero means end of file. A time-out or a reset gives -1 and a stray message gives 1, and both
  // count as not closed.
  return recv(fd, &c, 1, 0) == 0;
}

uint32_t U32(const std::string& s, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, s.data() + at, sizeof v);
  return v;
}

class ControlSocketTest : public zb::test::TempFolderTest {
 protected:
  // Runs the server on its own thread and returns once it listens, so that a Connect right after
  // this cannot come before the socket exists.
  void Start(ControlSocketOptions options = {}) {
    if (options.path.empty()) options.path = folder.RunDir() + "/nvlzbsvcpipe";
    // Has to be copied here, because options is moved into the server on the next line.
    path_ = options.path;
    server_ = std::make_unique<ControlSocketServer>(std::move(options), actions_);
    thread_ = std::thread([this] { server_->Run(); });
    ASSERT_TRUE(test::Eventually([this] { return server_->Listening(); }, 60000));
  }
  void TearDown() override {
    // Stop comes before join, since join waits for Run to return. Both guards are needed: a test
    // may skip without starting a server, or may have joined the thread itself.
    if (server_) server_->Stop();
    if (thread_.joinable()) thread_.join();
  }

  // Declared before the server that is built on it, so it is destroyed after the server.
  FixedActions actions_;
  std::string path_;
  std::unique_ptr<ControlSocketServer> server_;
  std::thread thread_;
};

TEST_F(ControlSocketTest, AnswersRequestsOnOneConnectionAndKeepsItAfterErrors) {
  Start();
  struct stat st;
  ASSERT_EQ(lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // Owner and group may read and write, others have no access, so the file mode already keeps
  // strangers from connecting.
  EXPECT_EQ(st.st_mode & 0777, 0660u);

  int fd = Connect(path_);
  ASSERT_GE(fd, 0);
  // A size of 100 rather than 64 shows that the reply follows the length of the request over the
  // socket too.
  std::string reply = Exchange(fd, BuildControlRequest(kControlQuery, "nvliop", 100));
  ASSERT_EQ(reply.size(), 100u);
  EXPECT_EQ(static_cast<uint8_t>(reply[12]), kControlStatusDone);
  EXPECT_EQ(U32(reply, 60), 1u);

  std::string wrong = BuildControlRequest(kControlQuery, "nvliop", 64);
  uint32_t sixty = 60;
  std::memcpy(wrong.data(), &sixty, 4);
  // Cut to 16 bytes while the length field still says 64.
  std::string shortOne = BuildControlRequest(kControlQuery, "nvliop", 64).substr(0, 16);
  // 512 + 88 = 600 bytes really go over the socket, and the length field is set to match, so only
  // the size limit can refuse the message.
  std::string longOne = BuildControlRequest(kControlQuery, "nvliop", 512) + std::string(88, 'x');
  uint32_t six = 600;
  std::memcpy(longOne.data(), &six, 4);
  struct Case {
    const char* what;
    std::string request;
    uint32_t code;
  } cases[] = {{"length 60 in 64 bytes", wrong, kControlErrorLength},
               {"16 bytes", shortOne, kControlErrorLength},
               {"600 bytes", longOne, kControlErrorLength},
               {"command 259", BuildControlRequest(259, "nvliop"), kControlErrorCommand}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reply = Exchange(fd, c.request);
    ASSERT_EQ(reply.size(), kControlErrorSize);
    EXPECT_EQ(U32(reply, 0), 28u);
    EXPECT_EQ(static_cast<uint8_t>(reply[12]), kControlStatusError);
    EXPECT_EQ(U32(reply, 24), c.code);
  }
  // An unknown driver name is no error: the reply has the full 64 bytes with a result of 0, unlike
  // the 28-byte error replies above.
  reply = Exchange(fd, BuildControlRequest(kControlQuery, "zbsas"));
  ASSERT_EQ(reply.size(), 64u) << "the connection still serves after the errors";
  EXPECT_EQ(U32(reply, 60), 0u);
  // The two are the first query and the one after the errors.
  EXPECT_EQ(actions_.queries.load(), 2) << "bad requests never reach the service";
  close(fd);
}

TEST_F(ControlSocketTest, ForeignCallerIsRefusedWithoutAReply) {
  ControlSocketOptions o;
  o.readCredentials = [](int fd, PeerCredentials* peer) {
    // Reads the real credentials first and then replaces user, primary group and further groups,
    // since a match in any one of them could admit the caller.
    if (!ReadPeerCredentials(fd, peer)) return false;
    peer->uid = 4242;  // somebody else, in no group of the socket
    peer->gid = 4242;
    peer->groups = {4243};
    return true;
  };
  Start(std::move(o));
  // Connecting still works, because the test process passes the file mode as itself. The refusal
  // shows only afterwards, as a connection that ends without a reply.
  int fd = Connect(path_);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(Exchange(fd, BuildControlRequest(kControlQuery, "nvliop")), "");
  EXPECT_EQ(actions_.queries.load(), 0);
  close(fd);
}

TEST_F(ControlSocketTest, UserOutsideTheGroupIsRefusedForReal) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  // The client must reach the socket file: open the folders on the way for traversal only.
  ASSERT_EQ(chmod(folder.Path().c_str(), 0711), 0);
  ASSERT_EQ(chmod(folder.RunDir().c_str(), 0711), 0);
  Start();
  // With the usual 0660 the client would already fail in connect and exit with 11, and the peer
  // check would not be exercised.
  ASSERT_EQ(chmod(path_.c_str(), 0666), 0);  // only the peer check keeps nobody out now
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The groups must change before the user, because after setuid the process no longer has the
    // right to do so. Clearing the further groups matters too, as those inherited from root could
    // match the socket's group.
    if (setgid(nobody->pw_gid) != 0 || setgroups(0, nullptr) != 0 || setuid(nobody->pw_uid) != 0) _exit(10);
    int fd = Connect(path_);
    if (fd < 0) _exit(11);
    // Leaves through _exit, so the forked copy runs neither the fixture's TearDown nor the test
    // program's exit handlers. The server thread exists only in the parent.
    _exit(Exchange(fd, BuildControlRequest(kControlQuery, "nvliop")).empty() ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no setuid, 11: could not connect, 12: got a reply";
  EXPECT_EQ(actions_.queries.load(), 0);

  int fd = Connect(path_);  // root still gets in
  ASSERT_GE(fd, 0);
  EXPECT_EQ(Exchange(fd, BuildControlRequest(kControlQuery, "nvliop")).size(), 64u);
  close(fd);
}

// The socket belongs to user 1000 and group 300 in every case. User 0 passes with the unrelated
// group 5; user 2000 passes with 300 as primary group or within {7, 300}, and fails with {7, 8} or
// no further groups.
TEST(PeerRule, RootOwnerAndGroupMembersOnly) {
  struct Case {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
    bool allowed;
  } cases[] = {{0, 5, {}, true},           {1000, 1000, {}, true},  // owner
               {2000, 300, {}, true},      {2000, 2000, {7, 300}, true},
               {2000, 2000, {7, 8}, false}, {2000, 2000, {}, false}};
  for (const Case& c : cases) {
    PeerCredentials p;
    p.uid = c.uid;
    p.gid = c.gid;
    p.groups = c.groups;
    EXPECT_EQ(PeerAllowed(p, 1000, 300), c.allowed) << "uid " << c.uid << " gid " << c.gid;
  }
}

TEST_F(ControlSocketTest, AtMostEightClientsAndIdleOnesTimeOut) {
  ControlSocketOptions o;
  // Short enough to see idle clients dropped, yet the first of the eight must still be connected
  // when the ninth arrives, so nothing slow belongs between the loop and that check.
  o.receiveTimeoutMs = 300;
  Start(std::move(o));
  std::vector<int> fds;
  for (int i = 0; i < 8; ++i) {
    int fd = Connect(path_);
    ASSERT_GE(fd, 0);
    // A full exchange, not just connect, proves that the server has taken the client on; connect
    // alone can succeed while the connection still waits in the listen queue.
    ASSERT_EQ(Exchange(fd, BuildControlRequest(kControlQuery, "nvliop")).size(), 64u) << "client " << i;
    fds.push_back(fd);
  }
  EXPECT_EQ(server_->ClientCount(), 8);
  int ninth = Connect(path_);
  // The kernel accepts the connection into the queue even when the server is full, so the refusal
  // is looked for in the exchange.
  ASSERT_GE(ninth, 0);
  EXPECT_EQ(Exchange(ninth, BuildControlRequest(kControlQuery, "nvliop")), "") << "the ninth client is turned away";
  close(ninth);

  // Silent clients are dropped after the receive time-out; then there is room again.
  for (int fd : fds) EXPECT_TRUE(ClosedByServer(fd));
  for (int fd : fds) close(fd);
  // Polled, because a client can see its connection end slightly before the server has lowered its
  // count.
  ASSERT_TRUE(test::Eventually([this] { return server_->ClientCount() == 0; }, 60000));
  int again = Connect(path_);
  ASSERT_GE(again, 0);
  EXPECT_EQ(Exchange(again, BuildControlRequest(kControlQuery, "nvliop")).size(), 64u);
  close(again);
}

TEST_F(ControlSocketTest, StaleSocketFileIsReplacedAndRemovedAtStop) {
  // A socket file left by a service that ended: bound once, never listening.
  std::string path = folder.RunDir() + "/nvlzbsvcpipe";
  // Binding creates the file and closing the descriptor does not remove it, so the path stays
  // taken and a plain bind to it would fail.
  int stale = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(stale);

  Start();
  int fd = Connect(path_);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(Exchange(fd, BuildControlRequest(kControlStart, "nvliop")).size(), 64u);

  // A second server on the same path does not take it over while the first one answers.
  FixedActions other;
  ControlSocketOptions o;
  o.path = path;
  o.retryMs = 50;
  ControlSocketServer second(o, other);
  std::thread t([&] { second.Run(); });
  // Four times the retry interval, which leaves the second server time for more than one attempt.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(second.Listening());
  // Stopped and joined before the end of the scope, as the thread uses the local server by
  // reference.
  second.Stop();
  t.join();
  // The connection opened before the second server came still gets its answers from the first.
  EXPECT_EQ(Exchange(fd, BuildControlRequest(kControlQuery, "nvliop")).size(), 64u);

  // Done here so that the effects can be checked. TearDown calls Stop once more, so Stop must bear
  // a second call; the join is skipped there because the thread is no longer joinable.
  server_->Stop();
  thread_.join();
  EXPECT_TRUE(ClosedByServer(fd)) << "clients end with the server";
  close(fd);
  struct stat st;
  EXPECT_NE(lstat(path.c_str(), &st), 0) << "socket file removed";
}

}  // namespace
}  // namespace zb::service

namespace zb::service {
namespace {

// Listen before Run: the socket listens at once (the service reports ready only after this), a
// client that connects then is served as soon as Run starts, and Run keeps the same socket.
TEST_F(ControlSocketTest, ListensBeforeRunAndServesWhatCameMeanwhile) {
  // Start is not used because it would call Run at once; the server is built by hand to leave a
  // gap between Listen and Run.
  ControlSocketOptions options;
  options.path = folder.RunDir() + "/nvlzbsvcpipe";
  path_ = options.path;
  server_ = std::make_unique<ControlSocketServer>(std::move(options), actions_);
  ASSERT_TRUE(server_->Listen());
  EXPECT_TRUE(server_->Listening());
  int fd = Connect(path_);
  ASSERT_GE(fd, 0) << "a client reaches the socket before Run";
  const std::string request = BuildControlRequest(kControlQuery, "nvliop");
  // Nobody reads yet: the message waits in the socket's buffer until Run takes the connection.
  ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  // Kept in the fixture's member so that TearDown stops the server and joins the thread, even when
  // an assertion below ends the test early.
  thread_ = std::thread([this] { server_->Run(); });
  char buf[1024];
  const ssize_t n = recv(fd, buf, sizeof buf, 0);
  ASSERT_EQ(n, 64);
  EXPECT_EQ(U32(std::string(buf, 64), 60), 1u);
  close(fd);
}

}  // namespace
}  // namespace zb::service
