// A device that does not answer, through a running zbnode: the demo machine with its enclosure
// script, every I2C transaction held ten minutes by the simulator (NVLIO_SLOW_CALLS). Pages that
// show the enclosure wait for it side by side (their waits do not add up), nothing else waits behind
// them, and a SIGTERM ends the server within a few seconds although the device never answers.
//
// Each enclosure page waits about a second for the listing that never comes. Eight pages whose
// waits queued would take eight seconds for the last; waiting side by side every one takes about
// one. A shutdown behind queued pages waits for them too (about eight seconds); its own wait is two.
// The bounds sit between those figures with seconds to spare either way, so a loaded machine only
// makes the passing runs slower.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/stopwatch.h"
#include "tests/support/zbnode_machine.h"

namespace {

using Clock = std::chrono::steady_clock;
using zb::test::SecondsSince;

constexpr int kPages = 8;                // enclosure pages at once
// The bounds tell shared waits from waits that add up (eight pages of a second each: 8 s), with room
// for a sanitizer build on a busy machine; they are not speed targets.
constexpr double kPagesBound = 6.0;      // the slowest of them (queued waits: 8 s)
constexpr double kBesideBound = 5.0;     // a command, the global view or the tray's poll beside them
constexpr double kShutdownBound = 7.0;   // SIGTERM to the end (its own wait: 2 s; queued pages: 8 s)
constexpr int kClientWaitMs = 120000;

class SilentDeviceE2e : public zb::test::ZbnodeMachineTest {
 protected:
  void SetUp() override {
    ZbnodeMachineTest::SetUp();
    ASSERT_TRUE(UseEnclosureScript());
    UseScenario(zb::test::RepoPath("nvlio/scenarios/demo.json"));
    AddEnvironment("NVLIO_SLOW_CALLS=nvl_i2c_transaction=600000");
    // Ends the held transactions once the test is over, so that nothing outlives it.
    AddEnvironment("NVLIO_SLOW_CALLS_END=" + folder.Sub("device-answers"));
    ASSERT_TRUE(StartMachine());
    ASSERT_TRUE(WaitForSlowCall()) << server_.Output() << server_.ErrorOutput();
  }

  void TearDown() override {
    (void)folder.WriteFile(folder.Sub("device-answers"), "");
    ZbnodeMachineTest::TearDown();
  }

  // kPages enclosure pages at once on threads of their own; their times go to *seconds.
  std::vector<std::thread> OpenEnclosurePages(std::vector<double>* seconds, std::vector<int>* statuses) {
    seconds->assign(kPages, 0);
    statuses->assign(kPages, 0);
    std::vector<std::thread> pages;
    for (int i = 0; i < kPages; ++i) {
      pages.emplace_back([this, i, seconds, statuses] {
        const Clock::time_point start = Clock::now();
        (*statuses)[i] = Get("/0/bayctl.cgi?userid=" + sid_, kClientWaitMs).status;
        (*seconds)[i] = SecondsSince(start);
      });
    }
    return pages;
  }

  // SIGTERM while the requests of `beside` run: the server must end within kShutdownBound. The
  // threads are joined before anything is checked.
  void ExpectSigtermEndsTheServerBeside(std::vector<std::thread>* beside, const char* what) {
    const Clock::time_point start = Clock::now();
    const bool signalled = server_.Signal(SIGTERM);
    const bool ended = signalled && server_.Wait(static_cast<int>(kShutdownBound * 1000));
    const double took = SecondsSince(start);
    for (std::thread& t : *beside) t.join();
    ASSERT_TRUE(signalled);
    EXPECT_TRUE(ended);
    EXPECT_LT(took, kShutdownBound) << what;
  }
};

TEST_F(SilentDeviceE2e, PagesWaitForTheDeviceSideBySideAndNothingElseWaitsBehindThem) {
  std::vector<double> seconds;
  std::vector<int> statuses;
  std::vector<std::thread> pages = OpenEnclosurePages(&seconds, &statuses);
  // Sent while the pages are (most likely) still in their waits; each must be answered as on an
  // idle server whatever the pages do.
  const struct {
    const char* name;
    std::string target;
    std::string body;  // empty: a GET
    const char* shown;
  } beside[] = {
      {"query arrays", "/0/cli.cgi", "userid=" + sid_ + "&func=Sendcmd&cmd=query%20arrays", "Data"},
      {"global view", "/0/global.cgi?userid=" + sid_, "", "<adapters"},
      {"tray poll", "/0/tray.cgi", "func=GetEvent&queue=1&alarm=1", "<"},
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (const auto& row : beside) {
    SCOPED_TRACE(row.name);
    const Clock::time_point start = Clock::now();
    const zb::test::HttpResponse answer =
        row.body.empty() ? Get(row.target, kClientWaitMs) : Post(row.target, row.body, "", kClientWaitMs);
    const double took = SecondsSince(start);
    EXPECT_EQ(answer.status, 200);
    EXPECT_NE(answer.body.find(row.shown), std::string::npos) << answer.body.substr(0, 2000);
    EXPECT_LT(took, kBesideBound) << "waited behind the enclosure pages";
  }
  for (std::thread& t : pages) t.join();
  for (int i = 0; i < kPages; ++i) EXPECT_EQ(statuses[i], 200) << "page " << i;
  EXPECT_LT(*std::max_element(seconds.begin(), seconds.end()), kPagesBound) << "the pages' waits added up";
}

TEST_F(SilentDeviceE2e, ASigtermEndsTheServerBesideAHeldDeviceCallAndWaitingPages) {
  std::vector<double> seconds;
  std::vector<int> statuses;
  std::vector<std::thread> pages = OpenEnclosurePages(&seconds, &statuses);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ExpectSigtermEndsTheServerBeside(&pages, "the shutdown waited for the queued pages");
}

// Actions on the silent enclosure (the buzzer silenced from its page, eight at once) wait for the
// enclosure at most a second each; their waits must neither hold the other requests nor the
// shutdown for the sum of their seconds (eight queued: eight seconds).
class SilentDeviceActionsE2e : public SilentDeviceE2e {
 protected:
  std::vector<std::thread> SilenceTheBuzzer() {
    std::vector<std::thread> actions;
    for (int i = 0; i < kPages; ++i) {
      actions.emplace_back(
          [this] { (void)Post("/0/bayctl.cgi", "userid=" + sid_ + "&indexbuzzer=1", "", kClientWaitMs); });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return actions;
  }
};

TEST_F(SilentDeviceActionsE2e, TheGlobalViewDoesNotWaitBehindThem) {
  std::vector<std::thread> actions = SilenceTheBuzzer();
  const Clock::time_point start = Clock::now();
  const zb::test::HttpResponse answer = Get("/0/global.cgi?userid=" + sid_, kClientWaitMs);
  const double took = SecondsSince(start);
  for (std::thread& t : actions) t.join();
  EXPECT_EQ(answer.status, 200);
  EXPECT_LT(took, kBesideBound) << "the global view waited behind the actions";
}

TEST_F(SilentDeviceActionsE2e, ASigtermEndsTheServerBesideThem) {
  std::vector<std::thread> actions = SilenceTheBuzzer();
  ExpectSigtermEndsTheServerBeside(&actions, "the shutdown waited for the queued actions");
}

}  // namespace
