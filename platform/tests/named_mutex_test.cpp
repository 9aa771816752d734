// The machine-wide named mutex between real processes and threads.
#include "platform/named_mutex.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "platform/tests/test_dirs_support.h"

namespace zb::platform {
namespace {

using Clock = std::chrono::steady_clock;

// A name of its own for every test, so that tests running side by side never meet.
std::string UniqueName(const char* what) {
  return std::string("nvlzb_test_") + what + "_" + std::to_string(getpid());
}

// In a new process: opens the mutex and tries to take it within timeout_ms; 0 when taken, 1 not.
int TryInChild(const std::string& name, int timeout_ms) {
  return test::RunInChild([&] {
    NamedMutex m;
    if (!m.Open(name)) return 2;
    if (!m.Lock(timeout_ms)) return 1;
    m.Unlock();
    return 0;
  });
}

TEST(NamedMutexTest, NamesAreChecked) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"nvlzb_user_file_mutex", true}, {"a-b.c_1", true}, {"", false},     {"a/b", false},   {"..", false},
      {".", false},                    {"a b", false},    {"x\n", false}, {"../x", false}, {"\xc3\xa9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.name));
    NamedMutex m;
    EXPECT_EQ(m.Open(c.name), c.ok);
    EXPECT_EQ(m.IsOpen(), c.ok);
  }
  NamedMutex closed;
  EXPECT_FALSE(closed.Lock(0));
  closed.Unlock();  // harmless
  EXPECT_EQ(access(JoinPath(RunDir(), "nvlzb_user_file_mutex.lock").c_str(), F_OK), 0);
}

TEST(NamedMutexTest, ExcludesOtherProcessesAndThreads) {
  // Four processes of two threads each add to one counter file under the mutex; a lost increment
  // shows as a smaller total. The counter is in memory: 480 durable rewrites on a disk shared with
  // other writers could take minutes.
  const std::string name = UniqueName("count");
  const std::string counter = test::MakeMemoryFolder() + "/counter";
  ASSERT_TRUE(WriteFileAtomic(counter, "0"));
  constexpr int kProcs = 4, kThreads = 2, kRounds = 60;
  int pids[kProcs];
  for (int& pid : pids) {
    pid = test::StartChild([&] {
      NamedMutex m;
      if (!m.Open(name)) return 2;
      std::atomic<int> errors{0};
      auto work = [&] {
        for (int i = 0; i < kRounds; ++i) {
          NamedMutexGuard g(m);
          std::string text;
          if (!g.Owned() || !ReadFile(counter, text)) {
            ++errors;
            continue;
          }
          std::this_thread::yield();
          if (!WriteFileAtomic(counter, std::to_string(std::stoi(text) + 1))) ++errors;
        }
      };
      std::thread threads[kThreads];
      for (auto& t : threads) t = std::thread(work);
      for (auto& t : threads) t.join();
      return errors == 0 ? 0 : 3;
    });
  }
  for (int pid : pids) EXPECT_EQ(test::WaitChild(pid, 120000), 0);
  std::string text;
  ASSERT_TRUE(ReadFile(counter, text));
  EXPECT_EQ(text, std::to_string(kProcs * kThreads * kRounds));
}

TEST(NamedMutexTest, RecursiveForItsThreadAcrossObjectsOfTheName) {
  const std::string name = UniqueName("recursive");
  NamedMutex a, b;
  ASSERT_TRUE(a.Open(name));
  ASSERT_TRUE(b.Open(name));
  ASSERT_TRUE(a.Lock(0));
  ASSERT_TRUE(a.Lock(0));
  ASSERT_TRUE(b.Lock(0));  // the same mutex to this thread, as by name
  EXPECT_EQ(TryInChild(name, 0), 1);
  b.Unlock();
  a.Unlock();
  EXPECT_EQ(TryInChild(name, 0), 1) << "one level is still held";
  a.Unlock();
  EXPECT_EQ(TryInChild(name, 0), 0);
  // Another thread of this process is kept out too, and gets it once released.
  ASSERT_TRUE(a.Lock());
  bool other = true;
  std::thread([&] { other = b.Lock(30); }).join();
  EXPECT_FALSE(other);
  a.Unlock();
  std::thread([&] {
    other = b.Lock(1000);
    if (other) b.Unlock();
  }).join();
  EXPECT_TRUE(other);
}

TEST(NamedMutexTest, UnlockByAnotherThreadIsIgnored) {
  const std::string name = UniqueName("foreign");
  NamedMutex m;
  ASSERT_TRUE(m.Open(name));
  ASSERT_TRUE(m.Lock());
  std::thread([&] { m.Unlock(); }).join();
  EXPECT_EQ(TryInChild(name, 0), 1);
  m.Unlock();
  m.Unlock();  // one more than taken: ignored
  EXPECT_EQ(TryInChild(name, 0), 0);
}

TEST(NamedMutexTest, TimesOutWhileAnotherProcessHoldsIt) {
  const std::string name = UniqueName("timeout");
  test::Beacon held, release;
  int pid = test::StartChild([&] {
    NamedMutex m;
    if (!m.Open(name) || !m.Lock()) return 2;
    held.Send();
    release.Receive(60000);
    m.Unlock();
    return 0;
  });
  ASSERT_EQ(held.Receive(10000), 'x');
  NamedMutex m;
  ASSERT_TRUE(m.Open(name));
  EXPECT_FALSE(m.Lock(0));
  auto start = Clock::now();
  EXPECT_FALSE(m.Lock(80));
  auto waited = Clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(75));
  EXPECT_LT(waited, std::chrono::seconds(5));
  release.Send();
  EXPECT_TRUE(m.Lock(10000));
  m.Unlock();
  EXPECT_EQ(test::WaitChild(pid, 10000), 0);
}

TEST(NamedMutexTest, KilledOwnersLockGoesToTheNextWaiter) {
  // With and without a child of the owner that lives on: the child must not keep the lock.
  for (bool owner_forks : {false, true}) {
    SCOPED_TRACE(owner_forks ? "owner has a child" : "plain owner");
    const std::string name = UniqueName(owner_forks ? "killed_fork" : "killed");
    test::Beacon held;
    test::Beacon grandchild_end;
    int owner = test::StartChild([&] {
      NamedMutex m;
      if (!m.Open(name) || !m.Lock()) return 2;
      if (owner_forks) test::StartChild([&] { return grandchild_end.Receive(60000) ? 0 : 1; });
      held.Send();
      pause();
      return 0;
    });
    ASSERT_EQ(held.Receive(10000), 'x');
    NamedMutex m;
    ASSERT_TRUE(m.Open(name));
    std::atomic<bool> got{false};
    std::thread waiter([&] {
      got = m.Lock(20000);
      if (got) m.Unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(got.load());
    kill(owner, SIGKILL);
    EXPECT_EQ(test::WaitChild(owner, 10000), -1);
    waiter.join();
    EXPECT_TRUE(got.load());
    grandchild_end.Send();
  }
}

}  // namespace
}  // namespace zb::platform
