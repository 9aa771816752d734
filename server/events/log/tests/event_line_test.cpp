// The line format of the event log: writing both forms' columns and reading them back, malformed
// lines, and the characters that could break a line.
#include "server/events/log/event_line.h"

#include <gtest/gtest.h>

#include <string>

namespace zb {

namespace {

PackedTime Packed(int year, int month, int day, int hour, int minute, int second) {
  return MakePackedTime({year - 2000, month, day, hour, minute, second});
}

TEST(EventLineFormat, ColumnsAsWritten) {
  const struct {
    char type;
    uint8_t controller;
    PackedTime time;
    const char* text;
    const char* expected;
  } cases[] = {
      {'W', 1, Packed(2026, 3, 29, 2, 30, 15), "Disk failed.", "B\t0\tW\t03/29/26 02:30:15\tDisk failed."},
      {'I', 0, Packed(2009, 1, 2, 3, 4, 5), "old", "A\t0\tI\t01/02/9 03:04:05\told"},  // year not padded
      {'E', 4, Packed(2000, 12, 31, 23, 59, 59), "", "E\t0\tE\t12/31/0 23:59:59\t"},
      {'E', 5, Packed(2031, 10, 1, 0, 0, 0), "fifth", "F\t0\tE\t10/01/31 00:00:00\tfifth"},
      {'I', 61, Packed(2026, 1, 1, 0, 0, 0), "x", "~\t0\tI\t01/01/26 00:00:00\tx"},
      // A controller byte without a printable column character is written as "no controller".
      {'I', 62, Packed(2026, 1, 1, 0, 0, 0), "x", "A\t0\tI\t01/01/26 00:00:00\tx"},
      {'I', 201, Packed(2026, 1, 1, 0, 0, 0), "x", "A\t0\tI\t01/01/26 00:00:00\tx"},
      // Line ends inside the text, or a control character as type, never split the line.
      {'I', 1, Packed(2026, 1, 1, 0, 0, 0), "a\r\nb\nc", "B\t0\tI\t01/01/26 00:00:00\ta  b c"},
      {'\n', 1, Packed(2026, 1, 1, 0, 0, 0), "t\tab", "B\t0\t \t01/01/26 00:00:00\tt\tab"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatEventLine(c.type, c.controller, c.time, c.text), c.expected) << c.text;
  }
}

TEST(EventLineParse, BothFormsRoundTrip) {
  const struct {
    std::string line;
    bool current;
    uint8_t controller;
    char mailed;
    char type;
    PackedTime time;
    const char* text;
  } cases[] = {
      {"B\t0\tW\t03/29/26 02:30:15\tDisk failed.", true, 1, '0', 'W', Packed(2026, 3, 29, 2, 30, 15), "Disk failed."},
      {"A\t1\tI\t01/02/9 03:04:05\tno controller", true, 0, '1', 'I', Packed(2009, 1, 2, 3, 4, 5), "no controller"},
      // Controller index 4 and above ('F' on) is still the current form.
      {"F\t0\tE\t10/01/26 00:00:00\tfifth", true, 5, '0', 'E', Packed(2026, 10, 1, 0, 0, 0), "fifth"},
      {"K\t1\tI\t10/01/26 00:00:00\ttenth", true, 10, '1', 'I', Packed(2026, 10, 1, 0, 0, 0), "tenth"},
      // The older form: mailed, type, date and time, text; no controller.
      {"0\tI\t06/01/26 10:00:00\tolder", false, 0, '0', 'I', Packed(2026, 6, 1, 10, 0, 0), "older"},
      {"1\tE\t06/01/8 10:00:00\tolder\twith tab", false, 0, '1', 'E', Packed(2008, 6, 1, 10, 0, 0), "older\twith tab"},
      // TABs inside the text belong to the text; an empty text is fine.
      {"C\t0\tI\t01/01/26 00:00:00\ta\tb\tc", true, 2, '0', 'I', Packed(2026, 1, 1, 0, 0, 0), "a\tb\tc"},
      {"C\t0\tI\t01/01/26 00:00:00\t", true, 2, '0', 'I', Packed(2026, 1, 1, 0, 0, 0), ""},
  };
  for (const auto& c : cases) {
    EventLineFields f;
    EXPECT_TRUE(ParseEventLine(c.line, &f)) << c.line;
    EXPECT_EQ(f.currentForm, c.current) << c.line;
    EXPECT_EQ(f.controller, c.controller) << c.line;
    EXPECT_EQ(f.mailed, c.mailed) << c.line;
    EXPECT_EQ(f.type, c.type) << c.line;
    EXPECT_EQ(f.time, c.time) << c.line;
    EXPECT_EQ(f.text, c.text) << c.line;
    EXPECT_EQ(MailedColumnOffset(c.line), c.current ? 2u : 0u);
  }
}

TEST(EventLineParse, WrittenLineReadsBack) {
  const PackedTime t = Packed(2026, 12, 17, 8, 9, 10);
  const std::string line = FormatEventLine('E', 3, t, "Array 'data' rebuilding failed.");
  EventLineFields f;
  ASSERT_TRUE(ParseEventLine(line, &f));
  EXPECT_EQ(f.controller, 3);
  EXPECT_EQ(f.mailed, '0');
  EXPECT_EQ(f.type, 'E');
  EXPECT_EQ(f.time, t);
  EXPECT_EQ(f.text, "Array 'data' rebuilding failed.");
}

TEST(EventLineParse, MalformedLinesKeepWhatTheyHold) {
  const struct {
    std::string line;
    char mailed;
    char type;
    PackedTime time;
    const char* text;
  } cases[] = {
      {"", 0, 0, 0, ""},
      {"B", 0, 0, 0, ""},
      {"B\t0\tI\t03/2", '0', 'I', Packed(2000, 3, 2, 0, 0, 0), ""},  // a torn line
      {"B\t0\tI\tnot a date\ttext", '0', 'I', 0, "text"},
      {"B\t0\tI", '0', 'I', 0, ""},
      {"Bx\t0\tI\t01/01/26 00:00:00\ttext", '0', 'I', Packed(2026, 1, 1, 0, 0, 0), "text"},
  };
  for (const auto& c : cases) {
    EventLineFields f;
    EXPECT_FALSE(ParseEventLine(c.line, &f)) << c.line;
    EXPECT_EQ(f.mailed, c.mailed) << c.line;
    EXPECT_EQ(f.type, c.type) << c.line;
    EXPECT_EQ(f.time, c.time) << c.line;
    EXPECT_EQ(f.text, c.text) << c.line;
  }
}

TEST(EventLineParse, AYearTooLongForANumberIsRefused) {
  EventLineFields f;
  EXPECT_FALSE(ParseEventLine("B\t0\tI\t01/01/99999999999999 0:0:0\ttext", &f));
  EXPECT_EQ(f.text, "text");
}

}  // namespace

}  // namespace zb
