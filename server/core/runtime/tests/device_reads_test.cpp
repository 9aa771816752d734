// Device reads: a read that ends within the wait shows its value; one that does not leaves the value
// read last (none before the first, none after a failed read) and is never queued twice; a page's
// device wait is shared by all its reads; a page built under locks waits for nothing there, and
// makes its waits afterwards, together within its one second. Reads that must outlast their wait block on a gate the
// test opens, so nothing depends on how fast the machine is.
#include "server/core/runtime/device_reads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace zb {

namespace {

using Clock = std::chrono::steady_clock;

struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  void Wait() const { opened.wait(); }
};

std::shared_ptr<const int> Read(const std::string& lane, const std::string& key, std::function<int()> value,
                                int waitMs) {
  return ReadDeviceValueAs<int>(
      lane, key,
      [value] {
        const int v = value();
        return v < 0 ? nullptr : std::make_shared<const int>(v);
      },
      waitMs);
}

// Waits (up to a minute) until no read of `key` is pending.
bool Settled(const std::string& key) {
  const Clock::time_point end = Clock::now() + std::chrono::seconds(60);
  while (DeviceReadPending(key)) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(DeviceReads, AReadWithinTheWaitShowsItsValueAndAFailedOneShowsNone) {
  // Each row reads the key once more, within a generous wait: the shown value follows the reads.
  const struct {
    int read;  // < 0: the read fails
    const char* shown;
  } rows[] = {{4, "4"}, {5, "5"}, {-1, "none"}, {-1, "none"}, {6, "6"}};
  for (const auto& row : rows) {
    const auto value = Read("reads lane", "quick key", [&] { return row.read; }, 60000);
    EXPECT_EQ(value != nullptr ? std::to_string(*value) : "none", row.shown) << "read " << row.read;
    EXPECT_FALSE(DeviceReadPending("quick key"));
  }
}

TEST(DeviceReads, AReadThatOutlastsTheWaitLeavesTheLastValueAndIsQueuedOnce) {
  const std::string lane = "slow reads lane";
  const std::string key = "slow key";
  ASSERT_NE(Read(lane, key, [] { return 1; }, 60000), nullptr);

  Gate gate;
  std::atomic<int> reads{0};
  const auto slow = [&] {
    ++reads;
    gate.Wait();
    return 2;
  };
  const auto shown = Read(lane, key, slow, 0);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(*shown, 1) << "the value read last";
  EXPECT_TRUE(DeviceReadPending(key));
  // Asked again while the read waits: nothing more is queued, and nobody waits for it (a wait of
  // ten minutes would end the test).
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(*Read(lane, key, slow, 600000), 1);
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 60.0);

  gate.open.set_value();
  ASSERT_TRUE(Settled(key));
  EXPECT_EQ(reads.load(), 1);
  EXPECT_EQ(*Read(lane, key, [] { return 3; }, 60000), 3) << "a new read once the last one ended";
}

TEST(DeviceReads, NothingBeforeTheFirstReadEndsAndAThrowingReadIsAFailedOne) {
  Gate gate;
  const std::string lane = "first reads lane";
  EXPECT_EQ(Read(lane, "first key", [&] { gate.Wait(); return 8; }, 0), nullptr);
  gate.open.set_value();
  ASSERT_TRUE(Settled("first key"));
  EXPECT_EQ(*Read(lane, "first key", [] { return 9; }, 60000), 9);

  EXPECT_EQ(Read(lane, "first key", []() -> int { throw std::runtime_error("bus gone"); }, 60000), nullptr);
  EXPECT_FALSE(DeviceReadPending("first key")) << "the key is free for the next read";
  EXPECT_EQ(*Read(lane, "first key", [] { return 10; }, 60000), 10);
}

TEST(DeviceReads, KeysOfOneLaneWaitInOrderAndOtherLanesGoOn) {
  Gate gate;
  EXPECT_EQ(Read("shared lane", "first of lane", [&] { gate.Wait(); return 1; }, 0), nullptr);
  EXPECT_EQ(Read("shared lane", "second of lane", [] { return 2; }, 0), nullptr) << "behind the first";
  EXPECT_EQ(*Read("free lane", "other lane key", [] { return 3; }, 60000), 3);
  gate.open.set_value();
  ASSERT_TRUE(Settled("second of lane"));
  EXPECT_EQ(*Read("shared lane", "second of lane", [] { return 4; }, 60000), 4);
}

TEST(DeviceReads, AThreadsDeviceWaitIsSharedByItsReads) {
  EXPECT_EQ(DeviceWaitLeftMs(), kDeviceJobPageWaitMs) << "no scope: a full wait for each read";
  {
    DeviceWaitScope page;
    EXPECT_LE(DeviceWaitLeftMs(), kDeviceJobPageWaitMs);
    // The whole wait spent on one read that does not end: the next read does not wait.
    Gate gate;
    EXPECT_EQ(Read("scope lane", "scope key", [&] { gate.Wait(); return 1; }, DeviceWaitLeftMs()), nullptr);
    EXPECT_EQ(DeviceWaitLeftMs(), 0);
    {
      DeviceWaitScope inner;
      EXPECT_EQ(DeviceWaitLeftMs(), 0) << "an inner scope opens no new wait";
    }
    EXPECT_EQ(DeviceWaitLeftMs(), 0);
    gate.open.set_value();
    ASSERT_TRUE(Settled("scope key"));
  }
  EXPECT_EQ(DeviceWaitLeftMs(), kDeviceJobPageWaitMs) << "closed with its scope";
}

TEST(DeviceReads, APageUnderLocksWaitsForNothingAndMakesItsWaitsAfterwards) {
  DeviceWaitScope page;
  Gate gate;
  std::atomic<int> reads{0};
  const auto gated = [&] {
    ++reads;
    gate.Wait();
    return 7;
  };
  {
    DeviceWaitModeScope underLocks(DeviceWaitMode::kDefer);
    EXPECT_EQ(DeviceWaitLeftMs(), 0) << "nothing waits under the locks";
    // A wait of ten minutes asked for: the read is queued and not waited for.
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(Read("deferred lane", "deferred key", gated, 600000), nullptr);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 60.0);
    EXPECT_TRUE(DeviceReadPending("deferred key"));
  }
  EXPECT_GT(DeviceWaitLeftMs(), 0) << "the page's second is still whole for its waits";
  gate.open.set_value();
  EXPECT_TRUE(AwaitNotedDeviceWaits()) << "the read ended within the wait made outside";
  EXPECT_FALSE(AwaitNotedDeviceWaits()) << "the waits are forgotten once made";
  {
    // Built again: the value read is shown, and nothing more is asked of the device.
    DeviceWaitModeScope settled(DeviceWaitMode::kSettled);
    const auto shown = Read("deferred lane", "deferred key", gated, 600000);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(*shown, 7);
    EXPECT_EQ(Read("deferred lane", "never read key", gated, 600000), nullptr);
    EXPECT_FALSE(DeviceReadPending("never read key"));
  }
  EXPECT_EQ(reads.load(), 1);
}

TEST(DeviceReads, APageThatActedOnADeviceIsNotBuiltAgain) {
  Gate gate;
  {
    DeviceWaitScope page;
    {
      DeviceWaitModeScope underLocks(DeviceWaitMode::kDefer);
      (void)Read("acting lane", "acting key", [&] { gate.Wait(); return 1; }, 0);
      NoteDeviceAction();
      (void)Read("acting lane", "acting key", [&] { gate.Wait(); return 1; }, 0);
    }
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(AwaitNotedDeviceWaits()) << "its waits were dropped with the action";
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 0.9) << "it waited for nothing";
  }
  gate.open.set_value();
  ASSERT_TRUE(Settled("acting key"));
}

TEST(DeviceReads, WaitsMadeAfterTheLocksShareOneSecond) {
  Gate gate;
  const auto never = [&] {
    gate.Wait();
    return 1;
  };
  Clock::time_point start;
  {
    DeviceWaitScope page;
    {
      DeviceWaitModeScope underLocks(DeviceWaitMode::kDefer);
      // Two devices on two lanes, neither answering: two noted waits.
      (void)Read("silent lane 1", "silent key 1", never, 0);
      (void)Read("silent lane 2", "silent key 2", never, 0);
    }
    start = Clock::now();
    EXPECT_FALSE(AwaitNotedDeviceWaits());
    EXPECT_EQ(DeviceWaitLeftMs(), 0);
  }
  // One second in all, not one for each (a generous margin below the two they would add up to).
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 1.8);
  {
    DeviceWaitScope next;
    EXPECT_FALSE(AwaitNotedDeviceWaits()) << "a closed page's noted waits are gone";
  }
  gate.open.set_value();
  ASSERT_TRUE(Settled("silent key 1"));
  ASSERT_TRUE(Settled("silent key 2"));
}

// What a page built under the locks does beyond its document happens once: for the build that is
// kept (the first, when its waits brought nothing; else the second, which does it itself).
TEST(DeviceReads, APageBuiltTwiceKeepsTheEffectsOfOneBuild) {
  int made = 0;
  const auto effect = [&made] { ++made; };
  // Nothing to wait for: the first build is kept and its effect is made once the scope ends.
  {
    DeviceWaitScope page;
    {
      DeviceWaitModeScope underLocks(DeviceWaitMode::kDefer);
      EXPECT_TRUE(HoldPageEffect(effect));
    }
    EXPECT_TRUE(PageEffectsHeld());
    EXPECT_FALSE(AwaitNotedDeviceWaits());
    EXPECT_EQ(made, 0);
  }
  EXPECT_EQ(made, 1);
  // A wait that brought a value: the first build is thrown away with its effect. The read ends only
  // once the build is over (a gate), as a device slower than the build would.
  made = 0;
  Gate gate;  // outlives the read, which the end of the test waits for
  {
    DeviceWaitScope page;
    {
      DeviceWaitModeScope underLocks(DeviceWaitMode::kDefer);
      (void)Read("effects lane", "effects key", [&gate] {
        gate.Wait();
        return 4;
      }, 0);
      EXPECT_TRUE(HoldPageEffect(effect));
    }
    gate.open.set_value();
    EXPECT_TRUE(AwaitNotedDeviceWaits());
    EXPECT_FALSE(PageEffectsHeld());
    DeviceWaitModeScope settled(DeviceWaitMode::kSettled);
    EXPECT_FALSE(HoldPageEffect(effect)) << "the build kept makes its effects itself";
  }
  EXPECT_EQ(made, 0);
  // Outside a page built under the locks nothing is held.
  EXPECT_FALSE(HoldPageEffect(effect));
  {
    DeviceWaitScope action;
    EXPECT_FALSE(HoldPageEffect(effect));
  }
  EXPECT_EQ(made, 0);
  ASSERT_TRUE(Settled("effects key"));
}

}  // namespace

}  // namespace zb
