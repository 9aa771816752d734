// Slow enclosure scripts through a running zbnode: whatever the scripts of "bayctl.conf" sleep or
// wait for, the web port opens, the enclosure page answers, a command sent beside it is answered,
// and a SIGTERM ends the server while a script still runs. A script over its time budget shows on
// the page as a failed read with its reason.
//
// The outcomes do not depend on the machine's speed: a page or command shows that it did not wait
// for a script by answering while the page still says the properties are being read (the scripts
// sleep 10 to 27 s, a step takes about a second); a transaction that the device holds for ten
// minutes (NVLIO_SLOW_CALLS) shows that the shutdown does not wait for the script. The times below
// are upper bounds that only a failure reaches.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/stopwatch.h"
#include "tests/support/temp_folder.h"
#include "tests/support/zbnode_machine.h"

namespace {

using Clock = std::chrono::steady_clock;
using zb::test::SecondsSince;

constexpr double kAnswerBound = 60.0;   // a start, a page or a command
constexpr double kShutdownBound = 60.0; // SIGTERM to the end of the process

constexpr const char* kStillReading = "still being read";

// A one-byte read of the enclosure processor's status page (controller 0, I2C bus 0x00, address
// byte 0x04, enclosure 0), as the enclosure scripts build it.
constexpr const char* kHeldRequest = "{0, 0x00, 0x04, 0, 0x3C, 0x10, 0, 0, 1, 0, 0, 0}";

using zb::test::SomeFileHolds;

// Waits up to `ms` for some file below `dir` to hold `text`.
bool WaitForFileText(const std::string& dir, const std::string& text, int ms) {
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
  while (!SomeFileHolds(dir, text)) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

class EnclosureBudgetE2e : public zb::test::ZbnodeMachineTest {
 protected:
  // Starts the server with `script` as bayctl.conf on the enclosure machine; answers how long the
  // start took until the web port accepted a login.
  double Start(const std::string& script) {
    EXPECT_TRUE(folder.WriteFile(folder.ProgramDir() + "/bayctl.conf", script));
    UseScenario(zb::test::RepoPath("nvlio/scenarios/enclosure.json"));
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(StartMachine());
    return SecondsSince(start);
  }

  zb::test::HttpResponse Command(const std::string& line) {
    return Post("/0/cli.cgi", "userid=" + sid_ + "&func=Sendcmd&cmd=" + line);
  }

  // The enclosure page after writing `value` to the property of `index` (as its form posts it).
  zb::test::HttpResponse Write(const std::string& index, int value) {
    return Post("/0/bayctl.cgi", "userid=" + sid_ + "&indexthreshold=" + index + "&valuethreshold=" +
                                     std::to_string(value) + "&oldvalue=x&oldname=x");
  }
};

// A write the enclosure cannot take within the page's wait (the runner is in a slow listing)
// answers at once that it was sent; the change reaches the event log when the write has run.
TEST_F(EnclosureBudgetE2e, AWriteBehindASlowListingAnswersAtOnceAndLogsItsChangeLater) {
  // "N" instances of "Slow" make a listing take N x 2 s; the first listing has none.
  Start(".init n = 0, t = 50\n"
        ".prop N\n\tindex=1\n\tread=n\n\twrite=n = $v\n"
        ".prop Threshold\n\tindex=2\n\tread=t\n\twrite=t = $v\n"
        ".prop Slow %d\n\tindex=3\n\tloop=n\n\tread=sleep(2000), 1\n");
  const zb::test::HttpResponse first = Get("/0/bayctl.cgi?userid=" + sid_);
  ASSERT_NE(first.body.find("Threshold"), std::string::npos) << first.body;
  // Five instances: the listing that follows this write takes 10 s.
  const zb::test::HttpResponse slow = Write("1", 5);
  EXPECT_NE(slow.body.find("N change (0 - 5)."), std::string::npos) << slow.body;

  const zb::test::HttpResponse sent = Write("2", 45);
  // Answered before the write ran: the change is not in the event log yet.
  EXPECT_FALSE(SomeFileHolds(folder.SystemDir(), "Threshold change (50 - 45)"));
  EXPECT_NE(sent.body.find("The new value of Threshold was sent to the enclosure; the event log will show whether it "
                           "was accepted."),
            std::string::npos)
      << sent.body;
  EXPECT_TRUE(WaitForFileText(folder.SystemDir(), "Threshold change (50 - 45)", 60000));
}

TEST_F(EnclosureBudgetE2e, SleepingScriptsHoldNoPageCommandOrShutdown) {
  const struct {
    const char* name;
    std::string script;
    const char* page_text;  // what the enclosure page shows of the slow properties
  } cases[] = {
      // Each read would sleep 10 s: over its 5 s budget, it fails at once with its reason.
      {"reads over budget", ".prop Slow %d\n\tloop=3\n\tread=sleep(10000)\n", "over its time budget"},
      // A read sleeps 4.5 s, within its budget, then waits on the device (which nobody waits for).
      {"slow listing", ".prop Slow %d\n\tloop=6\n\tread=sleep(4500), @q = " + std::string(kHeldRequest) + ", @r = i2c(@q), 1\n",
       kStillReading},
      // .init sleeps 20 s and then waits on the device: the port opens before it ends.
      {"slow start", ".init sleep(10000), sleep(10000), @q = " + std::string(kHeldRequest) + ", @r = i2c(@q)\n.prop Slow\n\tread=1\n",
       kStillReading},
  };
  // Transactions with the enclosure processor (bus 0x00, address byte 0x04) wait ten minutes, until
  // the end of each case: no budget ends them, and the shutdown must leave the runner in one.
  const std::string deviceAnswers = folder.Sub("device-answers");
  AddEnvironment("NVLIO_SLOW_CALLS=nvl_i2c_transaction@00.04=600000");
  AddEnvironment("NVLIO_SLOW_CALLS_END=" + deviceAnswers);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double started = Start(c.script);
    EXPECT_LT(started, kAnswerBound);

    // The page and, beside it, commands until the page has answered.
    std::atomic<bool> pageDone{false};
    double pageSeconds = 0;
    zb::test::HttpResponse page;
    std::thread pageThread([&] {
      const Clock::time_point start = Clock::now();
      page = Get("/0/bayctl.cgi?userid=" + sid_);
      pageSeconds = SecondsSince(start);
      pageDone = true;
    });
    double slowestCommand = 0;
    int commands = 0;
    do {
      const Clock::time_point start = Clock::now();
      const zb::test::HttpResponse reply = Command("query arrays");
      slowestCommand = std::max(slowestCommand, SecondsSince(start));
      EXPECT_NE(reply.body.find("Shelf"), std::string::npos) << reply.body;
      ++commands;
    } while (!pageDone && commands < 20);
    pageThread.join();
    EXPECT_LT(pageSeconds, kAnswerBound);
    EXPECT_LT(slowestCommand, kAnswerBound);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find(c.page_text), std::string::npos) << page.body;
    if (std::string(c.page_text) == kStillReading) {
      // The script still runs: the start, the page and every command came before its end (which
      // only the test brings about).
      const zb::test::HttpResponse again = Get("/0/bayctl.cgi?userid=" + sid_);
      EXPECT_NE(again.body.find(kStillReading), std::string::npos) << again.body;
    }

    // The runner is still in the slow listing or start (or idle for the first case).
    ASSERT_TRUE(server_.Signal(SIGTERM));
    EXPECT_TRUE(server_.Wait(static_cast<int>(kShutdownBound * 1000))) << "the shutdown waited for the script";
    EXPECT_TRUE(folder.WriteFile(deviceAnswers, ""));
    StopServer();
    std::remove(deviceAnswers.c_str());
  }
}

}  // namespace
