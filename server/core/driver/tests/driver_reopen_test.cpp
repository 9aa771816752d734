// The re-open routine and a driver change exclude each other, so a re-open of the monitor thread
// can never write the old driver back over a switch a page is making.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "server/core/driver/driver_reopen.h"
#include "server/core/runtime/server_state.h"
#include "tests/support/temp_folder.h"

namespace zb {

namespace {

TEST(DriverReopen, ReopenWaitsForADriverChangeInProgress) {
  zb::test::TempFolder folder;
  ASSERT_TRUE(folder.Ok());
  folder.ApplyToProcess();

  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::thread changer([&] {
    ChangeDriverUnderReopenLock([&] {
      entered.set_value();
      released.wait();
      SetServerDriver("nvliop", 0);
    });
  });
  entered.get_future().wait();

  std::atomic<bool> reopenReturned{false};
  std::thread reopener([&] {
    (void)ReopenDriver(true);
    reopenReturned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(reopenReturned.load()) << "a re-open ran while a driver change held the lock";

  release.set_value();
  changer.join();
  reopener.join();
  EXPECT_TRUE(reopenReturned.load());
}

}  // namespace

}  // namespace zb
