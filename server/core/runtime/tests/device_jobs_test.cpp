// Device jobs: a caller waits only as long as it says, a job that outlasts the wait hands its
// result to its late callback, jobs of one lane run in the order they came and never two at once,
// and a lane busy with a slow job does not hold another lane. Every job here blocks on a gate the
// test opens, so nothing depends on how fast the machine is.
#include "server/core/runtime/device_jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/core/runtime/locks_left_for_device_waits.h"
#include "server/core/runtime/section_lock.h"

namespace zb {

namespace {

// A gate a job waits at until the test opens it.
struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  void Wait() const { opened.wait(); }
};

TEST(DeviceJobs, AJobWithinTheWaitAnswersItsResultAndNoLateCall) {
  std::atomic<int> lateCalls{0};
  int result = 0;
  // Generous: the job only returns a number.
  EXPECT_TRUE(RunDeviceJob("quick lane", [] { return 7; }, [&](int) { ++lateCalls; }, 60000, &result));
  EXPECT_EQ(result, 7);
  EXPECT_FALSE(DeviceJobPending("quick lane"));
  EXPECT_EQ(lateCalls.load(), 0);
}

TEST(DeviceJobs, AJobThatOutlastsTheWaitGivesItsResultToTheLateCall) {
  for (const int waitMs : {0, 50}) {
    SCOPED_TRACE(waitMs);
    const std::string lane = "slow lane " + std::to_string(waitMs);
    Gate gate;
    std::promise<int> late;
    int result = -5;
    EXPECT_FALSE(RunDeviceJob(lane, [&gate] { gate.Wait(); return 3; }, [&late](int value) { late.set_value(value); },
                              waitMs, &result));
    EXPECT_EQ(result, -5) << "no result before the job ends";
    EXPECT_TRUE(DeviceJobPending(lane));
    gate.open.set_value();
    auto ended = late.get_future();
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(ended.get(), 3);
  }
}

TEST(DeviceJobs, JobsOfALaneRunInOrderOneAtATimeAndOtherLanesGoOn) {
  Gate gate;
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<int> mostAtOnce{0};
  const auto job = [&](int n) {
    return [&, n] {
      const int now = ++running;
      if (now > mostAtOnce) mostAtOnce = now;
      if (n == 0) gate.Wait();
      {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(n);
      }
      --running;
      return n;
    };
  };
  std::promise<void> lastEnded;
  for (int n = 0; n < 5; ++n) {
    const auto late = [&lastEnded, n](int) {
      if (n == 4) lastEnded.set_value();
    };
    EXPECT_FALSE(RunDeviceJob("ordered lane", job(n), late, 0, nullptr));
  }
  // Another lane is not held by the first lane's blocked job.
  int other = 0;
  EXPECT_TRUE(RunDeviceJob("other lane", [] { return 9; }, nullptr, 60000, &other));
  EXPECT_EQ(other, 9);
  EXPECT_TRUE(DeviceJobPending("ordered lane"));

  gate.open.set_value();
  auto ended = lastEnded.get_future();
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(mostAtOnce.load(), 1);
}

TEST(DeviceJobs, AJobThatThrowsEndsWithAFailure) {
  int result = 0;
  EXPECT_TRUE(RunDeviceJob("throwing lane", []() -> int { throw std::runtime_error("device gone"); }, nullptr, 60000,
                           &result));
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(RunDeviceJob("throwing lane", [] { return 0; }, nullptr, 60000, &result)) << "the lane goes on";
  EXPECT_EQ(result, 0);
}

// A caller that named its lock (a request's dispatch lock) leaves it while it waits for its job, so
// another thread takes it meanwhile; the caller has it again when the wait ends.
TEST(DeviceJobs, TheWaitLeavesTheLocksItsCallerNamed) {
  SectionLock lock;
  Gate device;
  std::promise<void> taken;
  std::future<bool> caller = std::async(std::launch::async, [&] {
    SectionLockGuard guard(&lock);
    const LeftDuringDeviceWaits left(&lock);
    taken.set_value();
    int result = 0;
    const bool ended = RunDeviceJob("named-lock lane", [&] { device.Wait(); return 3; }, nullptr, 120000, &result);
    return ended && result == 3;
  });
  taken.get_future().wait();
  // Another request: it gets the lock while the caller waits (the device answers only after).
  std::future<void> other = std::async(std::launch::async, [&] { SectionLockGuard guard(&lock); });
  const bool got = other.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  device.open.set_value();
  other.wait();
  EXPECT_TRUE(got) << "the lock was held through the device wait";
  EXPECT_TRUE(caller.get());
  // Named nothing: left nothing (the lock is free once the caller's guard ended).
  SectionLockGuard again(&lock);
}

}  // namespace

}  // namespace zb
