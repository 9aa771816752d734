// The console logger, the logging base and the in-process lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "server/core/http/tests/transport_test_util.h"
#include "server/core/runtime/console_logger.h"
#include "server/core/runtime/logged_object.h"
#include "server/core/runtime/section_lock.h"

namespace zb {

namespace {

// Checks three small runtime pieces by what shows from outside: the console logger through
// captured stdout, the logging base through a recorder that keeps "level:text" lines, and the lock
// through a second thread. A message goes through WriteLog, which formats and cuts it, to the
// logger set on the object at that moment. In the lock tests the main thread must give up every
// hold before it joins the other thread, or the join would never return.
TEST(ConsoleLoggerTest, LineFormatPerLevel) {
  // Levels outside 0 to 2, here 3 and -1, fall back to the Information label.
  const struct {
    int level;
    const char* line;
  } cases[] = {
      {0, "Information: text\n"}, {1, "Warning\t   : text\n"}, {2, "Error      : text\n"},
      {3, "Information: text\n"}, {-1, "Information: text\n"},
  };
  ConsoleLogger logger;
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(logger.Log(c.level, "text"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.line) << c.level;
  }
  ::testing::internal::CaptureStdout();
  logger.Print(2, nullptr);
  EXPECT_TRUE(logger.WaitIdle());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error      : \n");
}

class Logged : public LoggedObject {};

TEST(LoggedObjectTest, FormatsCutsAndForwards) {
  zb::test::RecordingLogger recorder;
  Logged object;
  object.SetLogger(&recorder);
  object.WriteLog(kLogWarning, "port %d of %s", 7402, "web");
  object.WriteLog(kLogError, nullptr);
  // 5000 characters arrive as 1023: a message that is too long is cut, not dropped.
  object.WriteLog(kLogInformation, "%s", std::string(5000, 'x').c_str());
  auto lines = recorder.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "1:port 7402 of web");
  EXPECT_EQ(lines[1], "2:");
  EXPECT_EQ(lines[2], "0:" + std::string(1023, 'x'));

  object.SetLogger(nullptr);  // logging off
  object.WriteLog(kLogError, "dropped");
  EXPECT_EQ(recorder.Lines().size(), 3u);
}

TEST(LoggedObjectTest, DefaultLoggerPrintsOnTheConsole) {
  Logged object;
  ASSERT_NE(object.GetLogger(), nullptr);
  ::testing::internal::CaptureStdout();
  object.WriteLog(kLogError, "bind error");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error      : bind error\n");
}

TEST(SectionLockTest, ReentrantForOwnerExclusiveForOthers) {
  SectionLock lock;
  EXPECT_TRUE(lock.IsInitialized());
  lock.Enter();
  lock.Enter();  // the owner may enter again
  std::atomic<bool> entered{false};
  std::thread other([&] {
    SectionLockGuard guard(&lock);
    entered = true;
  });
  // Two Enters need two Leaves: this one lowers the holds from 2 to 1, so the other thread must
  // stay blocked.
  lock.Leave();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(entered) << "still held once by the owner";
  lock.Leave();
  other.join();
  EXPECT_TRUE(entered);
}

TEST(SectionLockTest, GuardLeavesOnException) {
  SectionLock lock;
  try {
    SectionLockGuard guard(&lock);
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  std::atomic<bool> entered{false};
  // The check needs another thread: the lock is reentrant, so this one could enter again even if
  // the guard had never left.
  std::thread other([&] {
    SectionLockGuard guard(&lock);
    entered = true;
  });
  other.join();
  EXPECT_TRUE(entered);
  SectionLockGuard nothing(nullptr);  // a null lock is ignored
}

}  // namespace

}  // namespace zb
