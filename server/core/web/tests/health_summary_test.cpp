// The health line of the page frame, from its counts.
#include "server/core/web/health_summary.h"

#include <gtest/gtest.h>

namespace zb {

namespace {

// The counts stand in the order critical arrays, failed arrays, failed disks, rebuild percentages.
// A zero count leaves no part in the line. One rebuild reads "at 39 %", several are listed in
// brackets, and an empty percentage gives "running".
TEST(HealthSummaryText, PartsThatApply) {
  struct {
    HealthCounts counts;
    const char* text;
  } cases[] = {
      {{}, "All arrays and disks are healthy"},
      {{2, 0, 2, {"39%"}}, "2 arrays critical, 2 disks failed, 1 rebuild at 39 %"},
      {{1, 1, 1, {}}, "1 array critical, 1 array failed, 1 disk failed"},
      {{0, 2, 0, {}}, "2 arrays failed"},
      {{0, 0, 0, {"25%"}}, "1 rebuild at 25 %"},
      {{0, 0, 0, {""}}, "1 rebuild running"},
      {{0, 0, 0, {"25%", "7%"}}, "2 rebuilds running (25 %, 7 %)"},
      {{0, 0, 3, {}}, "3 disks failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(HealthSummaryText(c.counts), c.text);
}

}  // namespace

}  // namespace zb
