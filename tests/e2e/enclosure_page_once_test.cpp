// The enclosure page through a running zbnode on the demo machine with its enclosure script: a visit
// shows the latched fault of the "Email Notify" property but records nothing, however often the page
// is built while its device waits are made (the monitor logs the fault once, when it appears).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/zbnode_machine.h"

namespace {

using zb::test::CountOf;

class EnclosurePageOnceE2e : public zb::test::ZbnodeMachineTest {
 protected:
  void SetUp() override {
    ZbnodeMachineTest::SetUp();
    ASSERT_TRUE(UseEnclosureScript());
    UseScenario(zb::test::RepoPath("nvlio/scenarios/demo.json"));
    ASSERT_TRUE(StartMachine());
  }

  // The warnings in the event log that name both slow fans.
  size_t FanWarnings() {
    const zb::test::HttpResponse events = Get("/0/event.cgi?userid=" + sid_);
    EXPECT_EQ(events.status, 200);
    return CountOf(events.body, "<des>Fan 1 too slow. Fan 2 too slow. </des>");
  }
};

TEST_F(EnclosurePageOnceE2e, OneVisitRecordsTheEmailNotifyWarningOnce) {
  // Both fans of the enclosure processor latch a fault: "Email Notify" names them.
  ASSERT_EQ(Sim({"set-fault", "0", "3"}), 0);
  // Until the page shows the fault (the enclosure's listing catches up with the machine).
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Get("/0/bayctl.cgi?userid=" + sid_).body.find("Fan 1 too slow.") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "the enclosure page never showed the fault";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const size_t before = FanWarnings();
  constexpr int kVisits = 3;
  for (int i = 0; i < kVisits; ++i) {
    const zb::test::HttpResponse page = Get("/0/bayctl.cgi?userid=" + sid_);
    ASSERT_EQ(page.status, 200);
    ASSERT_NE(page.body.find("Fan 1 too slow."), std::string::npos);
  }
  // The monitor logs a latched fault when it appears; a page built (once or twice) logs nothing.
  EXPECT_EQ(FanWarnings() - before, 0u) << "a visit recorded the warning the monitor keeps";
}

}  // namespace
