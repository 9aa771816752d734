// The event log file: append and read back newest first, counts, mark as mailed, torn last lines,
// notifications, trim thresholds and failures, on real files in a private folder.
#include "server/events/log/event_log_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "server/events/log/event_line.h"
#include "server/events/log/tests/event_test_support.h"

namespace zb {

namespace {

using events_test::FreshFolder;
using events_test::ReadText;
using events_test::WriteText;

PackedTime Packed(int year, int month, int day, int hour, int minute, int second) {
  return MakePackedTime({year - 2000, month, day, hour, minute, second});
}

EventRecord MakeEvent(char type, uint8_t controller, const std::string& text) {
  EventRecord r;
  std::memset(&r, 0, sizeof r);
  r.type = type;
  r.controller = controller;
  std::strncpy(r.text, text.c_str(), sizeof r.text - 1);
  return r;
}

// Whole lines of exactly 100 bytes (CR LF included), numbered, then one shorter line, so that the
// file has exactly `size` bytes (size % 100 must be 0 or at least 27).
std::string MakeLog(std::size_t size) {
  std::string log;
  int number = 0;
  while (size - log.size() >= 100) {
    std::string line = FormatEventLine('I', 1, Packed(2026, 1, 1, 0, 0, 0), "line " + std::to_string(number++));
    line.resize(98, '.');
    log += line + "\r\n";
  }
  const std::size_t rest = size - log.size();
  if (rest > 0) {
    std::string line = FormatEventLine('I', 1, Packed(2026, 1, 1, 0, 0, 0), "last");
    line.resize(rest - 2, '.');
    log += line + "\r\n";
  }
  return log;
}

class EventLogFileTest : public ::testing::Test {
 protected:
  void SetUp() override { path = FreshFolder() + "/nvlzb_test.log"; }
  std::string path;
};

TEST_F(EventLogFileTest, AppendsReadBackNewestFirst) {
  EventLogFile log(path);
  const std::time_t before = std::time(nullptr);
  const char* texts[] = {"first", "second", "third"};
  for (int i = 0; i < 3; ++i) {
    EventRecord r = MakeEvent("IWE"[i], static_cast<uint8_t>(i), texts[i]);
    ASSERT_EQ(log.AppendEvent(&r), 0);
  }
  const std::time_t after = std::time(nullptr);
  EXPECT_EQ(log.CountLines(), 3);
  for (int n = 0; n < 3; ++n) {
    EventRecord r;
    std::memset(&r, 0x55, sizeof r);
    ASSERT_EQ(log.ReadEvent(&r, n), 0) << n;
    EXPECT_STREQ(r.text, texts[2 - n]);
    EXPECT_EQ(r.type, "IWE"[2 - n]);
    EXPECT_EQ(r.controller, 2 - n);
    EXPECT_EQ(r.flags, '0');
    const std::time_t stamped = PackedTimeToTime(&r.time);
    EXPECT_GE(stamped, before - 1);
    EXPECT_LE(stamped, after);
  }
  EventRecord r;
  EXPECT_EQ(log.ReadEvent(&r, 3), -1);  // n equal to the number of lines
  EXPECT_EQ(log.ReadEvent(&r, -1), -1);
  EXPECT_EQ(log.ReadEvent(nullptr, 0), -1);

  // On disk: one line per event, each ended by CR LF.
  const std::string text = ReadText(path);
  EXPECT_EQ(text.substr(0, 6), "A\t0\tI\t");
  EXPECT_EQ(text.substr(text.size() - 7), "third\r\n");
}

TEST_F(EventLogFileTest, MissingAndEmptyFiles) {
  EventLogFile log(path);
  EventRecord r;
  NotificationRecord nr;
  EXPECT_EQ(log.ReadEvent(&r, 0), -1);
  EXPECT_EQ(log.ReadNotification(&nr, 0), -1);
  EXPECT_EQ(log.CountLines(), -1);
  EXPECT_EQ(log.MarkMailed(0, '1'), -1);
  EXPECT_EQ(log.Trim(), 0);
  EXPECT_EQ(log.Remove(), 0);
  struct stat st;
  EXPECT_NE(::stat(path.c_str(), &st), 0) << "nothing creates the log but an append";

  ASSERT_TRUE(WriteText(path, ""));
  EXPECT_EQ(log.ReadEvent(&r, 0), -1);
  EXPECT_EQ(log.CountLines(), 0);
  EXPECT_EQ(log.MarkMailed(0, '1'), -1);
  EXPECT_EQ(log.Remove(), 0);
  EXPECT_NE(::stat(path.c_str(), &st), 0);
}

TEST_F(EventLogFileTest, TextAndTimeReadBackExactly) {
  EventLogFile log(path);
  // Driver event types 29 and 30 keep the time they carry.
  EventRecord r = MakeEvent('W', 2, "Disk 1/2 failed.");
  r.eventData[kEventDataTypeOffset] = 29;
  r.time = Packed(2026, 3, 29, 2, 30, 15);
  ASSERT_EQ(log.AppendEvent(&r), 0);
  EXPECT_EQ(r.time, Packed(2026, 3, 29, 2, 30, 15));

  EventRecord back;
  std::memset(&back, 0, sizeof back);
  back.reserved = 0x7A;
  back.eventData[0] = 0x11;
  back.eventData[39] = 0x22;
  ASSERT_EQ(log.ReadEvent(&back, 0), 0);
  EXPECT_STREQ(back.text, "Disk 1/2 failed.");  // no leading TAB, no trailing CR
  EXPECT_EQ(UnpackTime(back.time).year, 26);
  EXPECT_EQ(back.time, Packed(2026, 3, 29, 2, 30, 15));
  EXPECT_EQ(back.controller, 2);
  // What the line does not carry stays as the caller had it.
  EXPECT_EQ(back.reserved, 0x7A);
  EXPECT_EQ(back.eventData[0], 0x11);
  EXPECT_EQ(back.eventData[39], 0x22);
}

TEST_F(EventLogFileTest, DriverEventTimeIsKeptOnlyForTypes29And30) {
  const PackedTime old = Packed(2020, 5, 6, 7, 8, 9);
  const struct {
    uint8_t driverType;
    bool kept;
  } cases[] = {{29, true}, {30, true}, {0, false}, {1, false}, {28, false}, {31, false}};
  EventLogFile log(path);
  for (const auto& c : cases) {
    EventRecord r = MakeEvent('I', 1, "x");
    r.flags = kEventFromDriver;
    r.eventData[kEventDataTypeOffset] = c.driverType;
    r.time = old;
    ASSERT_EQ(log.AppendEvent(&r), 0);
    EventRecord back;
    ASSERT_EQ(log.ReadEvent(&back, 0), 0);
    EXPECT_EQ(back.time == old, c.kept) << int(c.driverType);
    EXPECT_EQ(back.time, r.time) << "the caller's record carries the time that was logged";
  }
}

TEST_F(EventLogFileTest, LongTextsAreCutToTheRecord) {
  EventLogFile log(path);
  // A text of 511 characters reads back whole; a record whose text fills all 512 bytes without a
  // terminator is logged with its first 511.
  EventRecord full = MakeEvent('I', 1, std::string(511, 'a'));
  ASSERT_EQ(log.AppendEvent(&full), 0);
  EventRecord unterminated = MakeEvent('I', 1, "");
  std::memset(unterminated.text, 'b', sizeof unterminated.text);
  ASSERT_EQ(log.AppendEvent(&unterminated), 0);

  EventRecord back;
  ASSERT_EQ(log.ReadEvent(&back, 0), 0);
  EXPECT_EQ(std::string(back.text), std::string(511, 'b'));
  ASSERT_EQ(log.ReadEvent(&back, 1), 0);
  EXPECT_EQ(std::string(back.text), std::string(511, 'a'));

  // A notification line longer than an event holds reads into an event cut and terminated.
  NotificationRecord n;
  std::memset(&n, 0, sizeof n);
  n.type = 'I';
  std::memset(n.text, 'c', 3000);
  ASSERT_EQ(log.AppendNotification(&n), 0);
  std::memset(&back, 0x55, sizeof back);
  ASSERT_EQ(log.ReadEvent(&back, 0), 0);
  EXPECT_EQ(std::string(back.text), std::string(511, 'c'));
  EXPECT_EQ(back.text[511], '\0');
}

TEST_F(EventLogFileTest, NotificationsReadBackWhole) {
  EventLogFile log(path);
  const struct {
    std::size_t length;
    uint32_t lengthField;  // what the producer claims; only the text counts
  } cases[] = {{3000, 3000 + 69}, {4096, 4096}, {100, 0}, {0, 0}};
  for (const auto& c : cases) {
    NotificationRecord n;
    std::memset(&n, 0, sizeof n);
    n.type = 'I';
    n.controller = 3;
    n.length = c.lengthField;
    for (std::size_t i = 0; i < c.length; ++i) n.text[i] = static_cast<char>('a' + i % 26);
    ASSERT_EQ(log.AppendNotification(&n), 0);

    NotificationRecord back;
    std::memset(&back, 0x55, sizeof back);
    ASSERT_EQ(log.ReadNotification(&back, 0), 0) << c.length;
    EXPECT_EQ(back.length, c.length);
    EXPECT_EQ(std::string(back.text, strnlen(back.text, sizeof back.text)), std::string(n.text, c.length));
    EXPECT_EQ(back.terminator, 0);
    EXPECT_EQ(back.controller, 3);
    EXPECT_EQ(back.flags, '0');
    EXPECT_EQ(back.time, n.time);
  }
  EXPECT_EQ(log.CountLines(), 4);
}

TEST_F(EventLogFileTest, MarkMailedPatchesTheRightLine) {
  // Two lines of the older form among the current ones, and a long notification line.
  std::string log_text = "0\tI\t01/01/26 00:00:00\tolder one\r\n";
  log_text += FormatEventLine('I', 1, Packed(2026, 1, 2, 0, 0, 0), std::string(3000, 'n')) + "\r\n";
  log_text += FormatEventLine('E', 5, Packed(2026, 1, 3, 0, 0, 0), "fifth controller") + "\r\n";
  log_text += "0\tW\t01/04/26 00:00:00\tolder two\r\n";
  ASSERT_TRUE(WriteText(path, log_text));
  EventLogFile log(path);
  const std::size_t size = log_text.size();

  const struct {
    int n;
    std::size_t patched;  // offset of the character that must become '1'
  } cases[] = {
      {0, log_text.rfind("0\tW")},           // older form: its first character
      {1, log_text.find("F\t0\tE") + 2},     // controller index 4: the current form's third character
      {2, log_text.find("B\t0\tI") + 2},     // behind a 3,000-character line
      {3, 0},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(log.MarkMailed(c.n, '1'), 0) << c.n;
    const std::string now = ReadText(path);
    ASSERT_EQ(now.size(), size);
    EXPECT_EQ(now[c.patched], '1') << c.n;
    std::string expected = log_text;
    expected[c.patched] = '1';
    EXPECT_EQ(now, expected) << "only that one character changes";
    log_text = now;
  }
  EXPECT_EQ(log.MarkMailed(4, '1'), -1);
  EXPECT_EQ(log.MarkMailed(-1, '1'), -1);
  // A control character would split the line, a letter would turn an older line into a current one.
  EXPECT_EQ(log.MarkMailed(0, '\n'), -1);
  EXPECT_EQ(log.MarkMailed(0, '\t'), -1);
  EXPECT_EQ(log.MarkMailed(0, 'X'), -1);
  EXPECT_EQ(ReadText(path), log_text);

  EventRecord r;
  ASSERT_EQ(log.ReadEvent(&r, 1), 0);
  EXPECT_EQ(r.flags, '1');
  EXPECT_EQ(r.controller, 5);
  ASSERT_EQ(log.ReadEvent(&r, 0), 0);
  EXPECT_EQ(r.controller, 0);  // older form
  EXPECT_STREQ(r.text, "older two");
}

TEST_F(EventLogFileTest, MarkMailedRefusesLinesWithoutAMailedColumn) {
  const std::string text = "garbage\r\n\r\nB\r\n";
  ASSERT_TRUE(WriteText(path, text));
  EventLogFile log(path);
  for (int n = 0; n < 3; ++n) EXPECT_EQ(log.MarkMailed(n, '1'), -1) << n;
  EXPECT_EQ(ReadText(path), text);
}

TEST_F(EventLogFileTest, TornLastLineIsNoLine) {
  const std::string whole = FormatEventLine('I', 1, Packed(2026, 1, 1, 0, 0, 0), "one") + "\r\n" +
                            FormatEventLine('W', 1, Packed(2026, 1, 1, 0, 0, 1), "two") + "\r\n";
  const struct {
    const char* tail;
    const char* joint;  // what the next append puts before its line
  } cases[] = {{"B\t0\tI\t03/2", "\r\n"}, {"B\t0\tE\t01/01/26 00:00:00\tcut\r", "\n"}, {"", ""}};
  for (const auto& c : cases) {
    ASSERT_TRUE(WriteText(path, whole + c.tail));
    EventLogFile log(path);
    EXPECT_EQ(log.CountLines(), 2) << c.tail;
    EventRecord r;
    ASSERT_EQ(log.ReadEvent(&r, 0), 0);
    EXPECT_STREQ(r.text, "two");
    ASSERT_EQ(log.MarkMailed(0, '1'), 0);
    ASSERT_EQ(log.ReadEvent(&r, 0), 0);
    EXPECT_EQ(r.flags, '1') << "the last complete line is marked, not the tail";

    EventRecord next = MakeEvent('E', 2, "after the tear");
    ASSERT_EQ(log.AppendEvent(&next), 0);
    const std::string now = ReadText(path);
    const std::string line = FormatEventLine('E', 2, next.time, "after the tear") + "\r\n";
    EXPECT_EQ(now.substr(now.size() - line.size()), line);
    EXPECT_EQ(now.substr(0, now.size() - line.size()).substr(whole.size()), std::string(c.tail) + c.joint);
    ASSERT_EQ(log.ReadEvent(&r, 0), 0);
    EXPECT_STREQ(r.text, "after the tear");
    EXPECT_EQ(log.CountLines(), *c.tail ? 4 : 3);
  }
}

// An empty line (a line end at byte 0, a line of blanks left by a hand edit) is no event: every reader
// and the count skip it and agree on the numbering of the events around it.
TEST_F(EventLogFileTest, EmptyLinesAreNoEvents) {
  const std::string first = FormatEventLine('I', 0, Packed(2026, 1, 1, 0, 0, 0), "first");
  const std::string second = FormatEventLine('W', 0, Packed(2026, 1, 1, 0, 0, 1), "second");
  const struct {
    std::string content;
    std::vector<std::string> texts;  // newest first
  } cases[] = {
      {"\n" + first + "\r\n", {"first"}},
      {"\r\n" + first + "\r\n", {"first"}},
      {"\r\n\n\r\n", {}},
      {first + "\r\n\r\n\n" + second + "\r\n\r\n", {"second", "first"}},
      // Lines of blanks (spaces, tabs, CRs, other white space) are empty lines too.
      {"   \r\n" + first + "\r\n", {"first"}},
      {first + "\r\n \t \r\n" + second + "\r\n\t\n", {"second", "first"}},
      {first + "\r\n\r\r\r\n\v\f \n", {"first"}},
      {" \n\t\r\n \r \r\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.content));
    ASSERT_TRUE(WriteText(path, c.content));
    EventLogFile log(path);
    EXPECT_EQ(log.CountLines(), static_cast<int>(c.texts.size()));
    std::vector<std::string> read;
    EventRecord r;
    for (int n = 0; log.ReadEvent(&r, n) == 0; ++n) read.emplace_back(r.text);
    EXPECT_EQ(read, c.texts);
    std::vector<std::string> visited;
    EXPECT_EQ(VisitEventLogLines(path, [&](int n, std::string_view line) {
                EXPECT_EQ(n, static_cast<int>(visited.size()));
                EventFromLine(line, &r);
                visited.emplace_back(r.text);
                return true;
              }),
              static_cast<int>(c.texts.size()));
    EXPECT_EQ(visited, c.texts);
    if (c.texts.empty()) {
      EXPECT_EQ(log.MarkMailed(0, '1'), -1);
      EXPECT_EQ(ReadText(path), c.content) << "nothing written into an empty line";
      continue;
    }
    // The oldest event is marked, not a blank line or a neighbour.
    const int oldest = static_cast<int>(c.texts.size()) - 1;
    ASSERT_EQ(log.MarkMailed(oldest, '1'), 0);
    ASSERT_EQ(log.ReadEvent(&r, oldest), 0);
    EXPECT_EQ(r.flags, '1');
    EXPECT_STREQ(r.text, "first");
    if (oldest > 0) {
      ASSERT_EQ(log.ReadEvent(&r, 0), 0);
      EXPECT_EQ(r.flags, '0');
    }
  }
}

// The shared backward scan: torn tails, both line ends, lines longer than a read block, many lines
// across blocks, an early stop and a missing file.
TEST_F(EventLogFileTest, VisitLinesNewestFirstInOnePass) {
  struct Case {
    std::string content;
    std::vector<std::string> lines;
  };
  const std::string longLine(70000, 'x');  // longer than one read block
  const std::string longer(200000, 'y');   // spread over several blocks
  const Case cases[] = {
      {"", {}},
      {"torn", {}},
      {"a\r\nb\r\ntorn", {"b", "a"}},
      {"a\nb\r\n", {"b", "a"}},
      {"\r\n\r\n", {}},
      {"first\r\n" + longLine + "\r\nlast\r\n", {"last", longLine, "first"}},
      {longer + "\r\n" + longLine + "\r\n", {longLine, longer}},
      {"\r", {}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteText(path, c.content));
    std::vector<std::string> seen;
    const int count = VisitEventLogLines(path, [&](int n, std::string_view line) {
      EXPECT_EQ(n, static_cast<int>(seen.size()));
      seen.emplace_back(line);
      return true;
    });
    EXPECT_EQ(seen, c.lines);
    EXPECT_EQ(count, static_cast<int>(c.lines.size()));
    EXPECT_EQ(EventLogFile(path).CountLines(), count);
  }
  std::string many;
  for (int i = 0; i < 20000; ++i) many += "line" + std::to_string(i) + "\r\n";
  ASSERT_TRUE(WriteText(path, many));
  std::vector<std::string> seen;
  VisitEventLogLines(path, [&](int, std::string_view line) {
    seen.emplace_back(line);
    return true;
  });
  ASSERT_EQ(seen.size(), 20000u);
  EXPECT_EQ(seen[0], "line19999");
  EXPECT_EQ(seen[19999], "line0");
  int visited = 0;
  EXPECT_EQ(VisitEventLogLines(path, [&](int, std::string_view) { return ++visited < 3; }), 3);
  EXPECT_EQ(VisitEventLogLines(path + ".missing", [](int, std::string_view) { return true; }), -1);
  std::string line;
  ASSERT_EQ(EventLogFile(path).ReadLine(12345, 100, &line), 0);
  EXPECT_EQ(line, "line7654");
}

TEST_F(EventLogFileTest, AppendTrimsOnlyAboveTheLimit) {
  const struct {
    std::size_t size;
    bool trims;
  } cases[] = {{0x100000, false}, {0x100001, true}};
  for (const auto& c : cases) {
    const std::string original = MakeLog(c.size);
    ASSERT_EQ(original.size(), c.size);
    ASSERT_TRUE(WriteText(path, original));
    EventLogFile log(path);
    EventRecord r = MakeEvent('W', 1, "newest");
    ASSERT_EQ(log.AppendEvent(&r), 0);
    const std::string line = FormatEventLine('W', 1, r.time, "newest") + "\r\n";
    const std::string now = ReadText(path);
    if (!c.trims) {
      EXPECT_EQ(now, original + line);
      continue;
    }
    const std::size_t cut = original.find('\n', kEventLogTrimOffset) + 1;
    EXPECT_EQ(now, original.substr(cut) + line);
    EXPECT_EQ(original[cut - 1], '\n') << "the trimmed log starts at the beginning of a line";
    EXPECT_LT(now.size(), 600000u);
    EventRecord back;
    ASSERT_EQ(log.ReadEvent(&back, 0), 0);
    EXPECT_STREQ(back.text, "newest");
    ASSERT_EQ(log.ReadEvent(&back, 1), 0);
    EXPECT_EQ(std::string(back.text).substr(0, 4), "last");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST_F(EventLogFileTest, TrimDropsWholeLinesOnly) {
  // Lines of 5,000 bytes: no line end within the 1,024 bytes from offset 512,000.
  std::string longLines;
  while (longLines.size() < 1100000) {
    std::string line = FormatEventLine('I', 2, Packed(2026, 1, 1, 0, 0, 0), "long");
    line.resize(4998, 'L');
    longLines += line + "\r\n";
  }
  // A long unterminated last line: no line end after the offset at all.
  std::string tornGiant = MakeLog(500000) + std::string(600000, 'T');
  const struct {
    const char* name;
    std::string log;
    int result;
    std::size_t cut;
  } cases[] = {
      {"long lines", longLines, 1, 515000},
      {"torn giant", tornGiant, 1, 500000},
      {"no line end", std::string(0x100001, 'x'), 0, 0},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(WriteText(path, c.log));
    EventLogFile log(path);
    EXPECT_EQ(log.Trim(), c.result) << c.name;
    EXPECT_EQ(ReadText(path), c.log.substr(c.cut)) << c.name;
  }
  ASSERT_TRUE(WriteText(path, MakeLog(0x100000)));
  EXPECT_EQ(EventLogFile(path).Trim(), 0) << "not above the limit";
}

TEST_F(EventLogFileTest, RemoveDeletesTheFile) {
  EventLogFile log(path);
  EventRecord r = MakeEvent('I', 0, "x");
  ASSERT_EQ(log.AppendEvent(&r), 0);
  EXPECT_EQ(log.Remove(), 0);
  EXPECT_EQ(log.CountLines(), -1);
  EXPECT_EQ(log.Remove(), 0);
}

TEST_F(EventLogFileTest, FailedAppendIsReportedNotSilent) {
  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"missing folder", FreshFolder() + "/no/such/folder/nvlzb_x.log"},
      {"a folder in the way", FreshFolder()},
  };
  for (const auto& c : cases) {
    EventLogFile log(c.path);
    EventRecord r = MakeEvent('E', 1, "Disk 3 failed.");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(log.AppendEvent(&r), -1) << c.name;
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("Error"), std::string::npos) << console;
    EXPECT_NE(console.find("Disk 3 failed."), std::string::npos) << console;
    EXPECT_NE(console.find(c.path), std::string::npos) << console;
  }
}

TEST_F(EventLogFileTest, WriteFailureLeavesTheLogAsItWas) {
  const std::string original = MakeLog(1000);
  ASSERT_TRUE(WriteText(path, original + "B\t0\tI\t01/0"));  // with a torn tail, too
  // A worker whose file-size limit stops the write half way through the line.
  const std::string limit = std::to_string(original.size() + 10 + 40);
  EXPECT_EQ(events_test::WaitWorker(events_test::StartWorker({"append-limited", path, limit})), 0)
      << "the append must report the failure";
  EXPECT_EQ(ReadText(path), original + "B\t0\tI\t01/0");
}

}  // namespace

}  // namespace zb
