// Login throttling: a group that guessed a name wrong is checked ever more slowly, other groups
// are checked at once, and many groups or many names buy a guesser little.
#include <gtest/gtest.h>

#include <memory>
#include <string>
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

// Guesses as fast as the throttle answers (every `stepMs`) for `spanMs`; the checks that ran.
template <typename Ask>
int Guess(FakeClock* clock, LoginThrottle* throttle, int64_t spanMs, int64_t stepMs, Ask ask) {
  int checks = 0;
  for (int64_t t = 0; t < spanMs; t += stepMs, *clock->now += stepMs) {
    const auto [group, name] = ask(t);
    if (throttle->Admit(group, name) == 0) ++checks;
  }
  return checks;
}

// A typo or two costs nothing; then the wait doubles up to its limit.
TEST(LoginThrottleTest, BackOffDoublesUpToItsLimit) {
  const int64_t expected[] = {0, 0, 0, 1000, 2000, 4000, 8000, 8000};
  for (int failures = 0; failures < 8; ++failures) {
    EXPECT_EQ(LoginThrottle::BackOffMs(failures), expected[failures]) << failures;
  }
}

// One group guessing one name, known or not (the throttle never asks), gets the back-off's pace
// whatever its speed; another group, and the same group for another name, are checked at once.
TEST(LoginThrottleTest, AGroupThatGuessedWrongWaitsAndNobodyElseDoes) {
  for (const char* name : {"RAID", "nobody-has-this-name"}) {
    FakeClock clock;
    LoginThrottle throttle(clock.Fn());
    int64_t lastCheck = -1;
    int64_t longestGap = 0;
    int checks = 0;
    for (int64_t t = 0; t < 60000; t += 5, *clock.now += 5) {
      if (throttle.Admit("local user 1000", name) != 0) {
        // Meanwhile the owner's group gets its check at once, every time.
        if (t % 1000 == 0) {
          ASSERT_EQ(throttle.Admit("local user 0", name), 0) << name << " " << t;
          throttle.Passed("local user 0", name);
        }
        continue;
      }
      ++checks;
      if (lastCheck >= 0) longestGap = std::max(longestGap, t - lastCheck);
      lastCheck = t;
    }
    // Two free ones and the third at once, 1 + 2 + 4 s, then one every 8 s.
    EXPECT_LE(checks, LoginThrottle::kFreeFailures + 1 + 3 + 60 / 8 + 1) << name;
    EXPECT_GE(longestGap, LoginThrottle::kMaxBackOffMs) << name;
    EXPECT_EQ(throttle.Admit("local user 1000", "another name"), 0) << name;
  }
}

// A right password clears the group's record: its next login is checked at once.
TEST(LoginThrottleTest, ARightPasswordClearsTheRecord) {
  FakeClock clock;
  LoginThrottle throttle(clock.Fn());
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(throttle.Admit("10.0.0.1", "RAID"), 0) << i;
    const int64_t wait = LoginThrottle::BackOffMs(i + 1);
    if (wait > 0) {
      EXPECT_EQ(throttle.Admit("10.0.0.1", "RAID"), wait) << i;
    }
    *clock.now += wait;
  }
  ASSERT_EQ(throttle.Admit("10.0.0.1", "RAID"), 0);
  throttle.Passed("10.0.0.1", "RAID");
  EXPECT_EQ(throttle.Admit("10.0.0.1", "RAID"), 0);
}

// Many groups against one name (rotated remote addresses), and one group against many names:
// each new group gets its first check, and after that the name's and the group's budgets rule.
TEST(LoginThrottleTest, ManyGroupsOrManyNamesBuyLittle) {
  {
    FakeClock clock;
    LoginThrottle throttle(clock.Fn());
    const int groups = 130;
    const int checks = Guess(&clock, &throttle, 60000, 2, [&](int64_t t) {
      return std::make_pair("192.0.2." + std::to_string(t / 2 % groups), std::string("RAID"));
    });
    // Each new group's free tries, then the name's budget.
    EXPECT_LE(checks, groups * (LoginThrottle::kFreeFailures + 1) + LoginThrottle::kNameBurst + 60);
  }
  {
    FakeClock clock;
    LoginThrottle throttle(clock.Fn());
    const int checks = Guess(&clock, &throttle, 10000, 2, [](int64_t t) {
      return std::make_pair(std::string("local user 1000"), "user" + std::to_string(t));
    });
    EXPECT_LE(checks, LoginThrottle::kGroupBurst + 10000 / LoginThrottle::kGroupIntervalMs + 1);
  }
}

// A full table forgets the quietest records first: a group that keeps guessing while the table is
// flooded with other groups stays held back.
TEST(LoginThrottleTest, AFloodOfGroupsDoesNotFreeAnActiveGuesser) {
  FakeClock clock;
  LoginThrottle throttle(clock.Fn());
  for (int i = 0; i <= LoginThrottle::kFreeFailures; ++i) ASSERT_EQ(throttle.Admit("192.0.2.1", "RAID"), 0) << i;
  for (size_t i = 0; i < LoginThrottle::kMaxEntries * 2; ++i) {
    *clock.now += 1;
    (void)throttle.Admit("10." + std::to_string(i / 250 % 250) + "." + std::to_string(i % 250) + ".1", "RAID");
    if (i % 16 == 0) {
      EXPECT_GT(throttle.Admit("192.0.2.1", "RAID"), 0) << i;
    }
  }
}

}  // namespace

}  // namespace zb
