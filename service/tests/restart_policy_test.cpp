// The restart pause and the failure budget, with the time put in by the test.
#include "service/restart_policy.h"

#include <gtest/gtest.h>

#include <vector>

namespace zb::service {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(RestartPolicy, PauseDoublesUpToTheLongestAndASteadyRunResetsIt) {
  RestartPolicy policy;  // 1 s doubling to 60 s, reset after 60 s of running, 5 ends in 300 s
  RestartPolicy::Clock::time_point now{};
  struct Step {
    milliseconds ran;
    seconds later;  // time since the previous end
    long pauseS;
    bool giveUp;
  } steps[] = {
      {milliseconds(5000), seconds(0), 1, false},   {milliseconds(100), seconds(10), 2, false},
      {milliseconds(100), seconds(10), 4, false},   {milliseconds(100), seconds(100), 8, false},
      // a long run: the series starts again at 1 s
      {milliseconds(60000), seconds(200), 1, false}, {milliseconds(100), seconds(400), 2, false},
      {milliseconds(100), seconds(400), 4, false},  {milliseconds(100), seconds(400), 8, false},
      {milliseconds(100), seconds(400), 16, false}, {milliseconds(100), seconds(400), 32, false},
      {milliseconds(100), seconds(400), 60, false}, {milliseconds(100), seconds(400), 60, false},
  };
  int i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(i++);
    now += s.later;
    const RestartPolicy::Decision d = policy.OnEnd("nvliop", s.ran, now);
    EXPECT_EQ(d.pause, seconds(s.pauseS));
    EXPECT_EQ(d.giveUp, s.giveUp);
  }
}

TEST(RestartPolicy, FiveEndsWithinFiveMinutesGiveUpAndEachDriverCountsItsOwn) {
  RestartPolicy policy;
  RestartPolicy::Clock::time_point now{};
  std::vector<int> counts;
  for (int i = 0; i < 4; ++i) {
    const RestartPolicy::Decision d = policy.OnEnd("nvliop", milliseconds(200), now);
    EXPECT_FALSE(d.giveUp);
    counts.push_back(d.endsInWindow);
    now += seconds(70);
  }
  EXPECT_EQ(counts, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_FALSE(policy.OnEnd("zbsas", milliseconds(200), now).giveUp) << "another driver's first end";
  // The fifth end of nvliop comes 280 s after its first: within the window.
  const RestartPolicy::Decision fifth = policy.OnEnd("nvliop", milliseconds(200), now);
  EXPECT_TRUE(fifth.giveUp);
  EXPECT_EQ(fifth.endsInWindow, 5);

  // Every fifth end 300 s after the first of the five: outside the window, never the budget.
  RestartPolicy spread;
  now = {};
  for (int i = 0; i < 20; ++i) {
    EXPECT_FALSE(spread.OnEnd("nvliop", milliseconds(200), now).giveUp) << i;
    now += seconds(75);
  }
}

}  // namespace
}  // namespace zb::service
