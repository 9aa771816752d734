// Thread priority, sleeping and random bytes.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "platform/random.h"
#include "platform/threads.h"

namespace zb::platform {
namespace {

TEST(ThreadsTest, LowestPriorityAppliesToTheCallingThreadOnly) {
  int before = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  int in_thread = 0;
  bool ok = false;
  // The priority is lowered in a thread that then ends, so the test's own thread can be compared
  // with its earlier value. The join makes both results visible here.
  std::thread([&] {
    ok = SetThreadLowestPriority();
    in_thread = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  }).join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(in_thread, 19);
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), before);
}

TEST(ThreadsTest, SleepMs) {
  auto start = std::chrono::steady_clock::now();
  SleepMs(0);
  // Zero and negative times must return at once; only the 20 ms count below.
  SleepMs(-5);
  SleepMs(20);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

TEST(RandomTest, HexOfTheAskedLengthAndNeverRepeated) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string h = RandomHex(16);
    ASSERT_EQ(h.size(), 32u);
    EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos) << h;
    // insert reports false for a string already in the set.
    EXPECT_TRUE(seen.insert(h).second) << h;
  }
  EXPECT_EQ(RandomHex(0), "");
  unsigned char buf[300] = {};
  ASSERT_TRUE(RandomBytes(buf, sizeof buf));
  // 300 random bytes hold about 300 / 256, or 1.2, zeros on average. A limit of 30 leaves room for
  // chance but catches a large part left unfilled.
  int zeros = 0;
  for (unsigned char b : buf) zeros += b == 0;
  EXPECT_LT(zeros, 30);
}

}  // namespace
}  // namespace zb::platform
