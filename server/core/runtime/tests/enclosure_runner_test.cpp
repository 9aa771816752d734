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

}  // namespace

}  // namespace zb
