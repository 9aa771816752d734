// The poster registry between the model and the web GUI's rings: posting without a poster, and
// clearing while a poster still runs on another thread (the rings' owner may delete them right
// after the clear returns), also when the clearing thread is itself inside a post.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "server/events/log/event_record.h"
#include "server/model/event_ring_posters.h"

namespace zb {

namespace {

std::mutex gate;
std::condition_variable gateChanged;
bool posterEntered = false;
bool posterMayLeave = false;
std::atomic<int> posted{0};

void BlockingPoster(EventRecord*) {
  std::unique_lock<std::mutex> lock(gate);
  posterEntered = true;
  gateChanged.notify_all();
  gateChanged.wait(lock, [] { return posterMayLeave; });
  ++posted;
}

void CountingPoster(EventRecord*) { ++posted; }

// Clears the posters from inside a post (a poster that shuts the web GUI down).
void ClearingPoster(EventRecord*) {
  SetEventRingPosters(nullptr, nullptr);
  ++posted;
}

EventRecord Zeroed() {
  EventRecord r;
  std::memset(&r, 0, sizeof r);
  return r;
}

}  // namespace

TEST(EventRingPosters, WithoutAPosterNothingIsPosted) {
  SetEventRingPosters(nullptr, nullptr);
  EventRecord record = Zeroed();
  NotificationRecord notice;
  EXPECT_FALSE(PostToRecentEventRing(&record));
  EXPECT_FALSE(PostToNotificationRing(&notice));
  SetEventRingPosters(CountingPoster, nullptr);
  EXPECT_FALSE(PostToRecentEventRing(nullptr));
  EXPECT_TRUE(PostToRecentEventRing(&record));
  EXPECT_FALSE(PostToNotificationRing(&notice)) << "one poster does not imply the other";
  SetEventRingPosters(nullptr, nullptr);
}

TEST(EventRingPosters, ClearWaitsForAPosterStillRunning) {
  posted = 0;
  SetEventRingPosters(BlockingPoster, nullptr);
  std::thread poster([] {
    EventRecord record = Zeroed();
    EXPECT_TRUE(PostToRecentEventRing(&record));
  });
  {
    std::unique_lock<std::mutex> lock(gate);
    gateChanged.wait(lock, [] { return posterEntered; });
  }
  std::atomic<bool> cleared{false};
  std::thread clearer([&] {
    SetEventRingPosters(nullptr, nullptr);
    cleared = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(cleared.load()) << "the clear returned while the poster still ran";
  {
    std::lock_guard<std::mutex> lock(gate);
    posterMayLeave = true;
    gateChanged.notify_all();
  }
  poster.join();
  clearer.join();
  EXPECT_TRUE(cleared.load());
  EXPECT_EQ(posted.load(), 1);
  EventRecord record = Zeroed();
  EXPECT_FALSE(PostToRecentEventRing(&record));
}

TEST(EventRingPosters, ClearFromInsideAPostDoesNotWaitForItself) {
  posted = 0;
  SetEventRingPosters(ClearingPoster, nullptr);
  EventRecord record = Zeroed();
  EXPECT_TRUE(PostToRecentEventRing(&record));
  EXPECT_EQ(posted.load(), 1);
  EXPECT_FALSE(PostToRecentEventRing(&record));
}

}  // namespace zb
