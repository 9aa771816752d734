// Starting threads, waiting with a limit, exit codes, and the process-wide state helpers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "server/core/runtime/server_state.h"
#include "server/core/runtime/start_thread.h"

namespace zb {

namespace {

// Process-wide gate for WaitsForRelease. A test sets it to false before it starts such a thread: a
// true left by an earlier test would let the thread end at once, and the timed wait would find it
// finished.
std::atomic<bool> g_release{false};

// Reads its argument after the gate opens, so the caller's int must stay alive until then, not
// just until the thread has started.
int WaitsForRelease(void* arg) {
  while (!g_release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return *static_cast<int*>(arg);
}

int ReturnsArgument(void* arg) { return *static_cast<int*>(arg); }

TEST(StartThread, WaitTimesOutThenSeesTheExitCode) {
  g_release = false;
  int code = 255;
  ThreadHandle h = nullptr;
  ASSERT_EQ(StartThreadKeepHandle(&h, WaitsForRelease, &code), 0);
  ASSERT_NE(h, nullptr);
  // A value no thread here returns, so that a wait that times out can be seen to leave it
  // untouched.
  int exitCode = -7;
  EXPECT_FALSE(WaitThread(h, 20, &exitCode));
  EXPECT_EQ(exitCode, -7);
  g_release = true;
  EXPECT_TRUE(WaitThread(h, -1, &exitCode));
  EXPECT_EQ(exitCode, 255);
  EXPECT_TRUE(WaitThread(h, 0, nullptr));  // an ended thread answers at once, again
  CloseThreadHandle(h);
}

TEST(StartThread, HandleMayBeClosedWhileTheThreadRuns) {
  g_release = false;
  // Both threads read their argument from this stack frame and no handle is left to wait on, so
  // the frame has to outlive them.
  int code = 3;
  ThreadHandle h = nullptr;
  ASSERT_EQ(StartThreadKeepHandle(&h, WaitsForRelease, &code), 0);
  CloseThreadHandle(h);
  g_release = true;
  // StartThread releases the handle at once and leaves null behind.
  ThreadHandle other = reinterpret_cast<ThreadHandle>(1);
  int code2 = 4;
  EXPECT_EQ(StartThread(&other, ReturnsArgument, &code2), 0);
  EXPECT_EQ(other, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let both end before the test ends
}

TEST(StartThread, BadArguments) {
  // Starts non-null so that the null seen afterwards proves the refused start wrote the handle.
  ThreadHandle h = reinterpret_cast<ThreadHandle>(1);
  EXPECT_EQ(StartThreadKeepHandle(&h, nullptr, nullptr), -1);
  EXPECT_EQ(h, nullptr);
  EXPECT_FALSE(WaitThread(nullptr, 0));
  CloseThreadHandle(nullptr);
}

TEST(ServerState, TerminateEventName) {
  EXPECT_EQ(TerminateEventName(0x1a4), "nvlzb_terminate_node_1a4");
  EXPECT_EQ(TerminateEventName(0), "nvlzb_terminate_node_0");
  EXPECT_EQ(TerminateEventName(0xABCDEF), "nvlzb_terminate_node_abcdef");
}

TEST(ServerState, DriverNameIsCutAndPairedWithThePort) {
  SetServerDriver("a-driver-name-that-is-longer-than-thirty-five", 3);
  int port = 0;
  std::string name = GetServerDriver(&port);
  // 35 characters and the terminator fill exactly the 36 bytes of the copy buffer used below.
  EXPECT_EQ(name, std::string("a-driver-name-that-is-longer-than-thirty-five").substr(0, 35));
  EXPECT_EQ(port, 3);
  // Changes the name alone: the port 3 set together with the long name must still be there at the
  // end.
  SetDriverName("nvliop");
  char copy[36];
  CopyDriverName(copy);
  EXPECT_STREQ(copy, "nvliop");
  EXPECT_EQ(ServerState.scsiPort.load(), 3);
}

TEST(ServerFlags, NoBitIsLostBetweenThreads) {
  ServerFlags::Clear(0xFFFFFFFFu);
  std::vector<std::thread> threads;
  const uint32_t bits[] = {ServerFlags::MailSettingsChanged, ServerFlags::EventsToMail, ServerFlags::TasksChanged,
                           ServerFlags::SupportMailRequested};
  for (uint32_t bit : bits) {
    threads.emplace_back([bit] {
      for (int i = 0; i < 20000; ++i) {
        ServerFlags::Set(bit);
        // The last round skips the clear, so each thread leaves its own bit set. With a plain
        // read, change and write, one thread could store an old word and drop a bit that another
        // had just set.
        if (i != 19999) ServerFlags::Clear(bit);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ServerFlags::Get(), 0x1Eu);
  EXPECT_TRUE(ServerFlags::TestAndClear(ServerFlags::EventsToMail));
  EXPECT_FALSE(ServerFlags::TestAndClear(ServerFlags::EventsToMail));
  ServerFlags::Set(ServerFlags::ShuttingDown);
  EXPECT_TRUE(ServerFlags::Test(ServerFlags::ShuttingDown));
  // 0x1E without the 0x04 taken by TestAndClear is 0x1A, and the shutdown bit adds 0x80000000.
  EXPECT_EQ(ServerFlags::Get(), 0x8000001Au);
  ServerFlags::Clear(0xFFFFFFFFu);
}

}  // namespace

}  // namespace zb
