// The event log of the running server: the file named after the driver in the data folder, the
// events-to-mail flag, and driver names that must not become a path.
#include "server/events/log/event_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "server/core/runtime/data_paths.h"
#include "server/core/runtime/server_state.h"
#include "server/events/log/event_log_path.h"
#include "server/events/log/tests/event_test_support.h"

namespace zb {

namespace {

using events_test::ProcessFolder;

// A folder at the path counts as existing too, and a failed stat for whatever reason reads as
// absent.
bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Points the server at a driver name and rebuilds the data paths (the data folder is the system
// folder of the test tree: there is no DrvSvr.ini).
void UseDriver(const char* name) {
  SetDriverName(name);
  BuildDataPaths();
}

// The record is zeroed first and strncpy copies at most one byte less than the field holds, so the
// last byte stays NUL however long the text is.
EventRecord MakeEvent(char type, const char* text) {
  EventRecord r;
  std::memset(&r, 0, sizeof r);
  r.type = type;
  r.controller = 1;
  std::strncpy(r.text, text, sizeof r.text - 1);
  return r;
}

TEST(EventLogPath, PlainFileNames) {
  const struct {
    const char* name;
    // A single dot passes, alone or as in "x.y", but two in a row fail wherever they stand. Both
    // slashes fail, and so do control characters, including 0x7f.
    bool plain;
  } cases[] = {
      {"zr416x", true}, {"drv-2.sys", true}, {"a b", true}, {"x.y", true},
      {nullptr, false}, {"", false}, {"..", false}, {".", true}, {"../evil", false}, {"a/b", false},
      {"/abs", false}, {"a\\b", false}, {"x..y", false}, {"tab\tname", false}, {"nl\n", false},
      {"del\x7f", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPlainFileName(c.name), c.plain) << (c.name ? c.name : "(null)");
}

TEST(EventLog, LogIsNamedAfterTheDriver) {
  UseDriver("zr416x");
  const std::string expected = ProcessFolder().SystemDir() + "/nvlzb_zr416x.log";
  std::string path;
  ASSERT_TRUE(CurrentEventLogPath(&path));
  EXPECT_EQ(path, expected);
  // The first call clears whatever an earlier run may have left, since the count of 1 below needs
  // an empty log. The second call then meets no file at all.
  ASSERT_EQ(DeleteEventLog(0), 0);
  EXPECT_EQ(DeleteEventLog(0), 0) << "no file is no failure";

  EventRecord r = MakeEvent('W', "Disk 1 failed.");
  ASSERT_EQ(AppendEvent(0, &r), 0);
  EXPECT_TRUE(Exists(expected));
  EXPECT_EQ(CountEventLines(), 1);
  EventRecord back;
  ASSERT_EQ(ReadEvent(0, &back, 0), 0);
  EXPECT_STREQ(back.text, "Disk 1 failed.");
  // The log holds one event at index 0, so index 1 is already past its end.
  EXPECT_EQ(ReadEvent(0, &back, 1), -1);
  // The index picks the line as in ReadEvent, and the character given here is what comes back in
  // flags.
  ASSERT_EQ(MarkEventMailed(0, '1'), 0);
  ASSERT_EQ(ReadEvent(0, &back, 0), 0);
  EXPECT_EQ(back.flags, '1');
  EXPECT_EQ(MarkEventMailed(1, '1'), -1);
  // One short line gives nothing to trim, which is reported as 0.
  EXPECT_EQ(TrimEventLog(), 0);

  // Another driver has a log of its own.
  UseDriver("zr416y");
  // A driver without a log file counts as -1, not as 0 lines. Switching back afterwards finds the
  // first log unchanged.
  EXPECT_EQ(CountEventLines(), -1);
  UseDriver("zr416x");
  EXPECT_EQ(CountEventLines(), 1);
  EXPECT_EQ(DeleteEventLog(0), 0);
  EXPECT_FALSE(Exists(expected));
}

// Every way into the log moves the page change number: the event pages of every open tab redraw.
TEST(EventLog, WhoWakesTheMailThread) {
  UseDriver("mailflag");
  // The lambdas capture nothing, so they convert to plain function pointers and fit one table.
  // Each of them appends exactly one entry.
  const struct {
    const char* name;
    int (*append)();
    bool wakes;
  } cases[] = {
      {"AppendEvent",
       [] {
         EventRecord r = MakeEvent('I', "event");
         return AppendEvent(0, &r);
       },
       true},
      {"AppendNotification",
       [] {
         NotificationRecord n;
         std::memset(&n, 0, sizeof n);
         n.type = 'I';
         std::strcpy(n.text, "notification");
         return AppendNotification(0, &n);
       },
       true},
      {"LogEvent", [] { return LogEvent('I', "own notice"); }, false},
  };
  for (const auto& c : cases) {
    // The flag stays set until it is cleared. Without this, the flag left by the first two cases
    // would make LogEvent look as if it had set it.
    ServerFlags::Clear(ServerFlags::EventsToMail);
    const uint64_t drawn = PageChangeNumber();
    EXPECT_EQ(c.append(), 0) << c.name;
    EXPECT_EQ(ServerFlags::Test(ServerFlags::EventsToMail), c.wakes) << c.name;
    EXPECT_NE(PageChangeNumber(), drawn) << c.name << " leaves the open pages as they were";
  }
  // Three cases with one line each; a log of this driver name left behind would break the count.
  EXPECT_EQ(CountEventLines(), 3);
  NotificationRecord n;
  // Index 1 of three is the middle entry, the one written by AppendNotification.
  ASSERT_EQ(ReadNotification(0, &n, 1), 0);
  EXPECT_STREQ(n.text, "notification");
  // The length leaves out the NUL: 12 for "notification".
  EXPECT_EQ(n.length, std::strlen("notification"));
  DeleteEventLog(0);
}

TEST(EventLog, LogEventCutsItsText) {
  UseDriver("cut");
  // Of the 600 characters 511 survive, which with the NUL make 512 bytes; the other 89 are
  // dropped.
  const std::string text(600, 'q');
  ASSERT_EQ(LogEvent('E', text.c_str()), 0);
  // A null text is no error: it is logged as an event with empty text, read back below.
  ASSERT_EQ(LogEvent('I', nullptr), 0);
  EventRecord back;
  // Indexes count back from the newest entry: the long event was logged first and is found at 1,
  // the empty one logged after it at 0.
  ASSERT_EQ(ReadEvent(0, &back, 1), 0);
  EXPECT_EQ(std::string(back.text), std::string(511, 'q'));
  EXPECT_EQ(back.type, 'E');
  // LogEvent takes no controller number, and its entries carry 0.
  EXPECT_EQ(back.controller, 0);
  ASSERT_EQ(ReadEvent(0, &back, 0), 0);
  EXPECT_STREQ(back.text, "");
  // A null record is refused with -1 by reading and appending alike.
  EXPECT_EQ(ReadEvent(0, nullptr, 0), -1);
  EXPECT_EQ(AppendEvent(0, nullptr), -1);
  DeleteEventLog(0);
}

TEST(EventLog, DriverNamesThatAreNoFileNameLogNothing) {
  const char* names[] = {"../evil", "a/b", "..", "", "tab\tname", "x..y"};
  for (const char* name : names) {
    UseDriver(name);
    ServerFlags::Clear(ServerFlags::EventsToMail);
    EventRecord r = MakeEvent('E', "Array 'data' failed.");
    ::testing::internal::CaptureStdout();
    // Both appends fail, yet their texts must still reach standard output, so an event is not lost
    // silently when there is no log to hold it.
    EXPECT_EQ(AppendEvent(0, &r), -1) << name;
    EXPECT_EQ(LogEvent('I', "own notice"), -1) << name;
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("Array 'data' failed."), std::string::npos) << console;
    EXPECT_NE(console.find("own notice"), std::string::npos) << console;
    // AppendEvent sets the flag even though it returned -1; LogEvent leaves it alone, as
    // WhoWakesTheMailThread shows.
    EXPECT_TRUE(ServerFlags::Test(ServerFlags::EventsToMail)) << "the flag is set as for any append";
    EventRecord back;
    EXPECT_EQ(ReadEvent(0, &back, 0), -1);
    EXPECT_EQ(CountEventLines(), -1);
    EXPECT_EQ(MarkEventMailed(0, '1'), -1);
    // Deleting still succeeds, as there is no file to remove, while reading, counting and marking
    // report -1.
    EXPECT_EQ(DeleteEventLog(0), 0);
  }
  // Nothing was written next to or above the data folder.
  EXPECT_FALSE(Exists(ProcessFolder().Path() + "/evil.log"));
  // These are the names that "../evil" and "a/b" would give if the slash were replaced by an
  // underscore. Their absence shows that such names are refused, not rewritten.
  EXPECT_FALSE(Exists(ProcessFolder().SystemDir() + "/nvlzb_.._evil.log"));
  EXPECT_FALSE(Exists(ProcessFolder().SystemDir() + "/nvlzb_a_b.log"));
}

TEST(EventLog, AnEventWithoutAUsableLogStillCarriesItsTime) {
  UseDriver("../evil");
  EventRecord r = MakeEvent('W', "Disk 'x' was removed.");
  NotificationRecord n;
  // The time starts as zero here and in MakeEvent, so a non-zero month and day below can only come
  // from the failed appends.
  std::memset(&n, 0, sizeof n);
  n.type = 'I';
  std::strcpy(n.text, "notice");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(AppendEvent(0, &r), -1);
  EXPECT_EQ(AppendNotification(0, &n), -1);
  ::testing::internal::GetCapturedStdout();
  PackedTime now = 0;
  GetPackedLocalTime(&now);
  for (const PackedTime t : {PackedTime{r.time}, PackedTime{n.time}}) {
    const PackedTimeFields f = UnpackTime(t);
    // Just the year is compared with the clock, because the seconds may move on between the append
    // and this reading.
    EXPECT_EQ(f.year, UnpackTime(now).year);
    EXPECT_NE(f.month, 0);
    EXPECT_NE(f.day, 0);
  }
  // The driver name outlives the test, so a plain one is left in place of the refused one.
  UseDriver("nvliop");
}

TEST(EventLog, UnwritableLogIsReported) {
  UseDriver("blocked");
  std::string path;
  ASSERT_TRUE(CurrentEventLogPath(&path));
  // A folder cannot be opened for writing even by root, so the failure does not depend on the user
  // running the tests. For the same reason the log cannot be unlinked below.
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);  // a folder where the log should be
  EventRecord r = MakeEvent('E', "Disk 7 failed.");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(AppendEvent(0, &r), -1);
  const std::string console = ::testing::internal::GetCapturedStdout();
  // The console must show the error and also the event that could not be stored.
  EXPECT_NE(console.find("Error"), std::string::npos) << console;
  EXPECT_NE(console.find("Disk 7 failed."), std::string::npos) << console;
  EXPECT_EQ(DeleteEventLog(0), -1) << "a log that cannot be removed is a failure";
  ::rmdir(path.c_str());
}

}  // namespace

}  // namespace zb
