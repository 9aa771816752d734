// The time-budget warnings of bayctl-check: the worst sleep of a script, and the budgets of a
// property's scripts, of the calls (start, stop, status, write) and of a whole listing.
#include "bayctl/conf/budget_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bayctl {
namespace {

TEST(BudgetCheck, WorstSleepCountsConstantsAndTheLongestSleepForTheRest) {
  const struct {
    const char* script;
    int64_t ms;
  } cases[] = {
      {"1 + 2", 0},
      {"sleep(250)", 250},
      {"sleep(250), sleep(250)", 500},
      {"sleep(3600000)", 10000},
      {"sleep(x)", 10000},
      {"sleep(2 * 100)", 10000},
      {"x ? sleep(100) : sleep(200)", 300},
      {"/* sleep(5000) */ 1", 0},
      {"1 // sleep(5000)", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(WorstSleepMs(c.script), c.ms) << c.script;
}

TEST(BudgetCheck, WarnsWhereSleepsCanExceedABudget) {
  const struct {
    const char* text;
    std::vector<std::string> warnings;
  } cases[] = {
      {".init sleep(100)\n.prop A\n\tread=sleep(5000), 1\n", {}},
      {".prop Slow %d\n\tloop=3\n\tread=sleep(10000)\n",
       {"f:3:7: warning: read= of .prop Slow %d may sleep 10000 ms, over the 5000 ms a script of a property may take"}},
      {".prop S %d\n\tloop=7\n\tread=sleep(4500), 1\n",
       {"f: warning: a listing of the properties may sleep 31500 ms, over the 30000 ms one call of the library may "
        "take; the reads past it fail"}},
      {".prop S %d\n\tloop=6\n\tread=sleep(4500), 1\n", {}},
      // A loop that is no constant may list 256 instances.
      {".init n = 2\n.prop S %d\n\tloop=n\n\tread=sleep(200), 1\n",
       {"f: warning: a listing of the properties may sleep 51200 ms, over the 30000 ms one call of the library may "
        "take; the reads past it fail"}},
      {".init sleep(10000), sleep(10000), sleep(10000), sleep(1)\n",
       {"f:1:7: warning: .init may sleep 30001 ms, over the 30000 ms one call of the library may take"}},
      {".reset sleep(10000)\n.apply sleep(10000), sleep(10000), sleep(1)\n.exit sleep(1)\n",
       {"f:2:8: warning: .apply may sleep 30001 ms, over the 30000 ms one call of the library may take"}},
      // A write runs after .reset and .getprop.
      {".getprop sleep(10000), sleep(10000)\n.prop W\n\tread=1\n\twrite=sleep(10000), sleep(1), 1\n",
       {"f:4:8: warning: write= of .prop W may sleep 30001 ms, over the 30000 ms one call of the library may take"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ScriptFile file;
    LoadError error;
    ASSERT_TRUE(LoadScriptText(c.text, &file, &error)) << error.reason;
    EXPECT_EQ(CheckTimeBudgets(file, "f"), c.warnings);
  }
}

}  // namespace
}  // namespace bayctl
