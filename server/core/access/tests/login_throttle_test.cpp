// Login throttling per peer: free failures, then blocks that double up to their limit, per peer,
// forgotten after a success; nothing waits.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/core/access/login_throttle.h"

namespace {

struct FakeClock {
  std::shared_ptr<int64_t> now = std::make_shared<int64_t>(1000000);
  LoginThrottle::Clock Fn() const {
    auto n = now;
    return [n] { return *n; };
  }
};

TEST(LoginThrottleTest, BlocksGrowWithEveryFailureAfterTheFreeOnes) {
  FakeClock clock;
  LoginThrottle throttle(clock.Fn());
  const std::string peer = "127.0.0.1";
  for (int i = 0; i < LoginThrottle::kFreeFailures; ++i) {
    EXPECT_TRUE(throttle.Allowed(peer)) << i;
    throttle.RecordFailure(peer);
  }
  EXPECT_TRUE(throttle.Allowed(peer)) << "the free failures cost nothing";
  // Each further failure: the block it starts.
  const int64_t expected[] = {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000};
  for (int64_t block : expected) {
    throttle.RecordFailure(peer);
    EXPECT_EQ(throttle.BlockedForMs(peer), block);
    EXPECT_FALSE(throttle.Allowed(peer));
    *clock.now += block - 1;
    EXPECT_FALSE(throttle.Allowed(peer)) << block;
    *clock.now += 1;
    EXPECT_TRUE(throttle.Allowed(peer)) << block;
  }
}

TEST(LoginThrottleTest, PeersAreApartAndASuccessForgets) {
  FakeClock clock;
  LoginThrottle throttle(clock.Fn());
  for (int i = 0; i <= LoginThrottle::kFreeFailures; ++i) throttle.RecordFailure("10.0.0.1");
  EXPECT_FALSE(throttle.Allowed("10.0.0.1"));
  EXPECT_TRUE(throttle.Allowed("10.0.0.2"));
  throttle.RecordSuccess("10.0.0.1");
  EXPECT_TRUE(throttle.Allowed("10.0.0.1"));
  throttle.RecordFailure("10.0.0.1");
  EXPECT_TRUE(throttle.Allowed("10.0.0.1")) << "counting starts again";
}

TEST(LoginThrottleTest, TableStaysBounded) {
  FakeClock clock;
  LoginThrottle throttle(clock.Fn());
  for (size_t i = 0; i < LoginThrottle::kMaxPeers * 3; ++i) {
    *clock.now += 1;
    for (int k = 0; k <= LoginThrottle::kFreeFailures; ++k) throttle.RecordFailure("p" + std::to_string(i));
  }
  // The newest peer is still blocked; the oldest made room.
  EXPECT_FALSE(throttle.Allowed("p" + std::to_string(LoginThrottle::kMaxPeers * 3 - 1)));
  EXPECT_TRUE(throttle.Allowed("p0"));
}

TEST(LoginThrottleTest, ManyThreadsAtOnce) {
  LoginThrottle throttle;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        const std::string peer = "peer" + std::to_string((t + i) % 5);
        if (throttle.Allowed(peer)) throttle.RecordFailure(peer);
        if (i % 97 == 0) throttle.RecordSuccess(peer);
      }
    });
  }
  for (auto& t : threads) t.join();
  SUCCEED();
}

}  // namespace
