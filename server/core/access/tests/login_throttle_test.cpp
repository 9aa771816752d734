// Login throttling: a budget of checks per account and per peer group that slows guesses down,
// whatever addresses they come from, and gives right passwords their turn back.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/core/access/login_throttle.h"

namespace zb {

namespace {

struct FakeClock {
  std::shared_ptr<int64_t> now = std::make_shared<int64_t>(1000000);
  LoginThrottle::Clock Fn() const {
    auto n = now;
    return [n] { return *n; };
  }
};

TEST(LoginThrottleTest, PeerGroups) {
  const struct {
    const char* address;
    const char* group;
  } cases[] = {
      {"127.0.0.1", "loopback"},
      {"127.45.3.9", "loopback"},
      {"::1", "loopback"},
      {"::ffff:127.0.0.2", "loopback"},
      {"10.0.0.1", "10.0.0.1"},
      {"::ffff:10.0.0.1", "10.0.0.1"},
      {"2001:db8:1:2:aaaa::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:bbbb:cccc:dddd:eeee", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(LoginThrottle::PeerGroup(c.address), c.group) << c.address;
}

// The attack: guesses from ever new loopback addresses. Over a minute of guessing one
// account gets the burst and then one check per second, the rest wait or are refused unchecked.
TEST(LoginThrottleTest, RotatedLoopbackAddressesShareOneBudgetPerAccount) {
  FakeClock clock;
  LoginThrottle throttle(clock.Fn());
  int checks = 0;
  for (int ms = 0; ms < 60000; ms += 3) {  // a guess every 3 ms, each from another address
    *clock.now += 3;
    const std::string peer = "127." + std::to_string(ms % 250) + "." + std::to_string(ms / 250 % 250) + ".1";
    const int64_t wait = throttle.Reserve(peer, "RAID");
    if (wait == LoginThrottle::kRefused) continue;
    EXPECT_LE(wait, LoginThrottle::kMaxWaitMs);
    ++checks;  // checked now or after its wait
  }
  // The burst, one a second, and the turns still waiting at the end.
  EXPECT_LE(checks, LoginThrottle::kAccountBurst + 60 + LoginThrottle::kMaxWaitMs / 1000 + 1);
  EXPECT_GE(checks, 60);
  // Another account is not held up by the guesses: the peer budget still has turns soon.
  EXPECT_NE(throttle.Reserve("127.0.0.1", "other"), LoginThrottle::kRefused);
}

TEST(LoginThrottleTest, TurnsAreSpacedAndALongQueueIsRefused) {
  FakeClock clock;
  LoginThrottle throttle(clock.Fn());
  for (int i = 0; i < LoginThrottle::kAccountBurst; ++i) EXPECT_EQ(throttle.Reserve("10.0.0.1", "RAID"), 0) << i;
  EXPECT_EQ(throttle.Reserve("10.0.0.2", "RAID"), 1000);
  EXPECT_EQ(throttle.Reserve("10.0.0.3", "RAID"), 2000);
  EXPECT_EQ(throttle.Reserve("10.0.0.3", "RAID", 0), LoginThrottle::kRefused) << "no wait allowed";
  EXPECT_EQ(throttle.Reserve("10.0.0.4", "RAID"), 3000);
  EXPECT_EQ(throttle.Reserve("10.0.0.4", "RAID"), 4000);
  EXPECT_EQ(throttle.Reserve("10.0.0.4", "RAID"), LoginThrottle::kRefused);
  EXPECT_EQ(throttle.Reserve("10.0.0.4", "RAID"), LoginThrottle::kRefused) << "a refusal reserves nothing";
  *clock.now += 1000;
  EXPECT_EQ(throttle.Reserve("10.0.0.4", "RAID"), 4000);
  // Right passwords give their turn back: they never use the budget up.
  *clock.now += 60000;
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(throttle.Reserve("10.0.0.1", "RAID"), 0) << i;
    throttle.Refund("10.0.0.1", "RAID");
  }
}

TEST(LoginThrottleTest, OnePeerGroupGuessingManyAccountsIsSlowedToo) {
  FakeClock clock;
  LoginThrottle throttle(clock.Fn());
  int now = 0;
  for (int i = 0; i < 200; ++i) {
    if (throttle.Reserve("2001:db8::" + std::to_string(i % 9 + 1), "user" + std::to_string(i), 0) == 0) ++now;
  }
  EXPECT_EQ(now, LoginThrottle::kPeerBurst);
  EXPECT_EQ(throttle.Reserve("2001:db9::1", "user0", 0), 0) << "another /64 has its own budget";
}

TEST(LoginThrottleTest, TableStaysBounded) {
  FakeClock clock;
  LoginThrottle throttle(clock.Fn());
  for (size_t i = 0; i < LoginThrottle::kMaxEntries * 3; ++i) {
    *clock.now += 1;
    throttle.Reserve("10.1." + std::to_string(i / 250 % 250) + "." + std::to_string(i % 250), "u" + std::to_string(i));
  }
  // The newest entries are kept: their burst is used.
  const std::string last = "u" + std::to_string(LoginThrottle::kMaxEntries * 3 - 1);
  for (int i = 1; i < LoginThrottle::kAccountBurst; ++i) EXPECT_EQ(throttle.Reserve("10.9.9.9", last), 0);
  EXPECT_EQ(throttle.Reserve("10.9.9.9", last), LoginThrottle::kAccountIntervalMs);
}

TEST(LoginThrottleTest, ManyThreadsAtOnce) {
  LoginThrottle throttle;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        const std::string peer = "10.0.0." + std::to_string((t + i) % 5);
        if (throttle.Reserve(peer, "a" + std::to_string(i % 7), 0) == 0 && i % 3 == 0) {
          throttle.Refund(peer, "a" + std::to_string(i % 7));
        }
      }
    });
  }
  for (auto& t : threads) t.join();
}

}  // namespace

}  // namespace zb
