// The restart pause and the failure budget, with the time put in by the test.
#include "service/restart_policy.h"
#include "service/unit_file.h"
#include "tests/support/temp_folder.h"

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

namespace zb::service {
namespace {

// The unit's start limit and the service's own give-up agree: a server that can never run makes
// the service give up (exit 1) within one window, and systemd's start limit counts enough of those
// give-ups within its interval to leave the unit "failed" instead of starting it forever.
TEST(RestartPolicy, UnitStartLimitEndsAServiceThatKeepsGivingUp) {
  std::string shipped, written;
  ASSERT_TRUE(zb::test::ReadWholeFileText(std::string(ZB_SOURCE_DIR) + "/service/nvlzbsvc.service", &shipped));
  ASSERT_TRUE(BuildUnitText("/opt/zephon/bin/nvlzbsvc", &written));
  const RestartSettings settings;
  for (const std::string& unit : {shipped, written}) {
    auto value = [&unit](const std::string& key) {
      const size_t at = unit.find("\n" + key + "=");
      return at == std::string::npos ? -1L : std::stol(unit.substr(at + key.size() + 2));
    };
    const long interval = value("StartLimitIntervalSec"), burst = value("StartLimitBurst"), pause = value("RestartSec");
    ASSERT_GT(interval, 0) << unit;
    ASSERT_GT(burst, 0) << unit;
    ASSERT_GE(pause, 0) << unit;
    EXPECT_NE(unit.find("\nRestart=on-failure\n"), std::string::npos);
    // The longest give-up cycle: the whole window, plus the pause before systemd starts it again.
    const long cycle = static_cast<long>(settings.window.count() / 1000) + pause;
    EXPECT_LT(burst * cycle, interval) << "burst " << burst << ", cycle " << cycle << " s";
    // A quick give-up (no controller) still counts: systemd's own pause must not outlast the interval.
    EXPECT_LT(burst * pause, interval);
  }
}

}  // namespace
}  // namespace zb::service
