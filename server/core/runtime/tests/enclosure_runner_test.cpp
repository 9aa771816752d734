// The enclosure runner with the real enclosure script library and scripts that sleep: readers and
// writers never wait for a script longer than they asked, a write that outlives its wait reports
// through its late callback, slot reports are sent in the runner's thread, and a stop ends a
// sleeping script at once and runs the library's stop.
#include "server/core/runtime/enclosure_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>

#include "bayctl/bayctl.h"
#include "server/core/runtime/server_state.h"
#include "tests/support/temp_folder.h"

namespace zb {

namespace {

using Clock = std::chrono::steady_clock;

// A listing of `n` instances takes n x 2 s; n is set by writing the property "N".
constexpr const char* kScript =
    ".init n = 1, s = 0\n"
    ".apply s = $s\n"
    ".prop N\n\tread=n\n\twrite=n = $v\n"
    ".prop Slot\n\tread=s\n"
    ".prop Slow %d\n\tloop=n\n\tread=sleep(2000), 7\n";

// Something that happens on another thread, waited for with an upper bound.
struct Signal {
  std::mutex mutex;
  std::condition_variable cv;
  bool set = false;
  int value = 0;
  void Set(int v) {
    std::lock_guard<std::mutex> lock(mutex);
    set = true;
    value = v;
    cv.notify_all();
  }
  bool Wait(int ms) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return set; });
  }
};

Signal g_finished;
std::string g_path;

const EnclosureReading* Find(const EnclosureListingPtr& listing, const std::string& name) {
  for (const EnclosureReading& r : listing->readings)
    if (name == r.record.name) return &r;
  return nullptr;
}

TEST(EnclosureRunner, NobodyWaitsForASleepingScriptLongerThanAsked) {
  zb::test::TempFolder dir;
  g_path = dir.Sub("bayctl.conf");
  std::ofstream(g_path, std::ios::binary) << kScript;
  StartEnclosureRunner([] { ASSERT_EQ(nvl_bayctl_init(g_path.c_str()), 0); },
                       [] {
                         nvl_bayctl_deinit();
                         g_finished.Set(1);
                       });
  ASSERT_TRUE(WaitEnclosureRunnerStarted(20000));
  ASSERT_TRUE(EnclosureRunnerRunning());

  // The first listing: one slow instance (2 s), asked for and waited for.
  EnclosureListingPtr first = FreshEnclosureListing(30000);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(Find(first, "Slow 0"), nullptr);
  EXPECT_EQ(Find(first, "Slow 0")->record.value, 7);
  const int nId = static_cast<int>(Find(first, "N")->record.id);

  // Five instances make every following listing take 10 s.
  const EnclosureWriteResult written = WriteEnclosureProperty(nId, 5, 30000, nullptr);
  ASSERT_TRUE(written.done);
  EXPECT_EQ(written.result, 0);

  // While that listing sleeps: a reader that waits no time gets the latest listing at once, a
  // write that waits no time is not done and reports through its callback, and a slot report does
  // not wait at all.
  Clock::time_point start = Clock::now();
  EnclosureListingPtr latest = FreshEnclosureListing(0);
  ASSERT_NE(latest, nullptr);
  EXPECT_EQ(latest->generation, first->generation);
  Signal late;
  const EnclosureWriteResult pending = WriteEnclosureProperty(nId, 1, 0, [&late](int result) { late.Set(result); });
  EXPECT_FALSE(pending.done);
  SendEnclosureSlotStatus(0, 9, 1);
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 2.0);
  EXPECT_FALSE(late.set);
  ASSERT_TRUE(late.Wait(60000));
  EXPECT_EQ(late.value, 0);

  // The slot report went to ".apply", the late write too: the next listing shows both.
  EnclosureListingPtr after = FreshEnclosureListing(30000);
  ASSERT_NE(after, nullptr);
  ASSERT_NE(Find(after, "Slot"), nullptr);
  EXPECT_EQ(Find(after, "Slot")->record.value, 9);
  EXPECT_EQ(Find(after, "N")->record.value, 1);

  // A stop while a 10 s listing sleeps ends it at once; the runner stops the library as it ends.
  ASSERT_TRUE(WriteEnclosureProperty(nId, 5, 30000, nullptr).done);
  start = Clock::now();
  RequestEnclosureRunnerStop();
  EXPECT_TRUE(JoinEnclosureRunner(5000));
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 5.0);
  EXPECT_TRUE(g_finished.Wait(0));
  EXPECT_FALSE(EnclosureRunnerRunning());

  // Without a runner requests run in the caller's thread again.
  const EnclosureWriteResult direct = WriteEnclosureProperty(nId, 1, 0, nullptr);
  EXPECT_TRUE(direct.done);
  EXPECT_EQ(direct.result, -1);  // the library was stopped
}

// Open pages redraw when the enclosure's state moves: a choice (the buzzer) or a set of bits (the
// latched faults) with another value moves the page change number, a number (a fan's speed) alone
// does not, since measurements move a little at every reading. Runs without a runner: each listing
// in this thread.
TEST(EnclosureRunner, AStateThatMovesMovesThePages) {
  zb::test::TempFolder dir;
  const std::string path = dir.Sub("bayctl.conf");
  std::ofstream(path, std::ios::binary) << ".init n = 5000, b = 0, f = 0\n"
                                           ".prop Speed\n\tread=n\n\twrite=n = $v\n"
                                           ".prop Buzzer\n\ttype=1\n\tstring=Off;Sounding\n\tread=b\n\twrite=b = $v\n"
                                           ".prop Faults\n\ttype=2\n\tstring=Fan 1;Fan 2\n\tread=f\n\twrite=f = $v\n";
  ASSERT_FALSE(EnclosureRunnerRunning());
  ASSERT_EQ(nvl_bayctl_init(path.c_str()), 0);
  EnclosureListingPtr first = FreshEnclosureListing(0);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(Find(first, "Faults"), nullptr);
  const struct {
    const char* property;
    int value;
    bool moves;
  } cases[] = {
      {"Speed", 4980, false}, {"Speed", 4980, false}, {"Buzzer", 1, true},
      {"Buzzer", 1, false},   {"Faults", 2, true},    {"Faults", 0, true},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(WriteEnclosureProperty(static_cast<int>(Find(first, c.property)->record.id), c.value, 0, nullptr).done);
    const uint64_t before = PageChangeNumber();
    EnclosureListingPtr next = FreshEnclosureListing(0);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(Find(next, c.property)->record.value, c.value) << c.property;
    EXPECT_EQ(PageChangeNumber() != before, c.moves) << c.property << " " << c.value;
  }
  // The poll's ask does nothing without a runner.
  const uint64_t before = PageChangeNumber();
  AskEnclosureListing();
  EXPECT_EQ(PageChangeNumber(), before);
  nvl_bayctl_deinit();
}

}  // namespace

}  // namespace zb
