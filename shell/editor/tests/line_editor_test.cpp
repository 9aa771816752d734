// The line editor on a fake terminal whose screen interprets what the editor writes.
#include "shell/editor/line_editor.h"

#include <gtest/gtest.h>

#include "shell/editor/command_words.h"
#include "shell/editor/tests/fake_terminal.h"

namespace zb::shell {
namespace {

using test::FakeTerminal;

// The prompt takes 10 columns, so on the 20-column screens below row 0 has room for 10 characters
// of the line. The row and cursor numbers in the tests follow from this.
const std::string kPrompt = "NVL CLI > ";
const History kNoHistory;
const std::string kUp = "\x1b[A", kDown = "\x1b[B", kRight = "\x1b[C", kLeft = "\x1b[D";

// Reads one line from `keys` with the given history; the line, or "<eof>"/"<interrupted>".
std::string Read(const std::string& keys, const History& history = History(), FakeTerminal* shown = nullptr) {
  // A test passes its own terminal as `shown` to look at the screen afterwards. Keys without a
  // final Enter run the queue empty, which the fake reports as the end of input, hence "<eof>".
  FakeTerminal local;
  FakeTerminal& term = shown ? *shown : local;
  term.Type(keys);
  LineEditor editor(term, history);
  std::string line;
  LineStatus status = editor.ReadCommandLine(kPrompt, &line);
  EXPECT_FALSE(term.Raw()) << "raw mode is left when the line ends";
  if (status == LineStatus::kEof) return "<eof>";
  if (status == LineStatus::kInterrupted) return "<interrupted>";
  return line;
}

// The list is given oldest first, so the last element is what the first Up shows.
History Lines(std::initializer_list<const char*> lines) {
  History h;
  for (const char* l : lines) h.Add(l);
  return h;
}

TEST(LineEditor, TypingEchoesAndEnterEndsTheLine) {
  FakeTerminal term;
  EXPECT_EQ(Read("query devices\r", History(), &term), "query devices");
  EXPECT_EQ(term.Row(0), "NVL CLI > query devices");
  EXPECT_EQ(term.RawEntered(), 1);
  // Comparing all bytes written, not just the screen, shows that typing at the end of the line
  // sends each character once and redraws nothing.
  EXPECT_EQ(term.Written(), kPrompt + "query devices");  // Enter itself is not echoed

  // The literal "ab\x7f" "c" is split because c is a hex digit and would otherwise become part of
  // the escape. The surplus backspaces in the next case must stop at the start of the line and
  // leave the prompt alone.
  struct Case {
    std::string keys;
    std::string want;
  } cases[] = {
      {"\r", ""},
      {"\n", ""},
      {"ab\x7f" "c\r", "ac"},
      {"ab\b\b\b\bc\r", "c"},
      {"a\x02\x04\x80\xff\x1b[5~b\r", "ab"},  // other keys and unknown sequences are ignored
      {"abc", "<eof>"},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.keys), c.want) << c.keys;
}

// Repeated Tabs keep searching for the text typed before the first one: "re" gives rebuild, then
// rescan, then rebuild again, although the line already shows a whole word. Once a key edits the
// line, the shown text becomes the new prefix, so "rebuil" completes to rebuild and "rebuildx"
// finds nothing.
TEST(LineEditor, TabCyclesThroughMatchingCommandWords) {
  struct Case {
    std::string keys;
    std::string want;
  } cases[] = {
      {"re\t\r", "rebuild"},
      {"re\t\t\r", "rescan"},
      {"re\t\t\t\r", "rebuild"},
      {"RE\t\t\r", "rescan"},
      {"lsc\t\r", "lscard"},
      {"lsc\t\t\t\r", "lscard"},
      {"x\t\r", "x"},
      {"\t\r", ""},
      {"e\t\r", "events"},
      {"e\t\t\r", "exit"},
      {"e\t\t\t\r", "events"},
      {"oce/\t\r", "OCE/ORLM"},
      {"re\t\x7f\t\r", "rebuild"},     // an edit starts a new completion from what is shown
      {"re\tx\t\r", "rebuildx"},       // no word begins with it
      {"query\t\r", "query"},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.keys), c.want) << c.keys;

  FakeTerminal term;
  EXPECT_EQ(Read("re\t\t\r", History(), &term), "rescan");
  // rescan is one letter shorter than rebuild, so the leftover d has to be erased from the screen.
  EXPECT_EQ(term.Row(0), "NVL CLI > rescan");
}

TEST(LineEditor, CompletionSearchWrapsAndStops) {
  // The second argument is the index where the search starts and the result is the index of the
  // match. Starting one past a match finds the next: "re" gives 5 from 0, 8 from 6, and from 9 it
  // wraps round to 5 again. An empty prefix matches the starting word itself, and a start beyond
  // the list still finds "help" at 0.
  EXPECT_EQ(CompleteCommandWord("re", 0), 5);
  EXPECT_EQ(CompleteCommandWord("re", 6), 8);
  EXPECT_EQ(CompleteCommandWord("re", 9), 5);
  EXPECT_EQ(CompleteCommandWord("lsc", 16), 15);
  EXPECT_EQ(CompleteCommandWord("zz", 0), -1);
  EXPECT_EQ(CompleteCommandWord("", 3), 3);
  EXPECT_EQ(CompleteCommandWord("help", 99), 0);
}

TEST(LineEditor, ArrowsBrowseTheHistory) {
  // Browsing starts between the newest and the oldest entry: the first Up gives "c", the first
  // Down gives "a", and Up followed by Down passes the end of the ring and also gives "a". An
  // entry that is shown replaces the typed text and can be edited like it.
  History abc = Lines({"a", "b", "c"});
  struct Case {
    std::string keys;
    std::string want;
  } cases[] = {
      {kUp + "\r", "c"},
      {kUp + kUp + "\r", "b"},
      {kUp + kUp + kUp + "\r", "a"},
      {kUp + kUp + kUp + kUp + "\r", "c"},  // the history is a ring
      {kDown + "\r", "a"},
      {kUp + kDown + "\r", "a"},
      {kUp + kUp + kDown + "\r", "c"},
      {kLeft + "\r", ""},                   // Left and Right only move the cursor
      {kUp + kUp + "x" + kLeft + "\r", "bx"},
      {kUp + kUp + kRight + "\r", "b"},
      {kUp + "x\r", "cx"},
      {"zz" + kUp + "\r", "c"},
      {"\x1bOA\r", "c"},                    // application-mode arrow
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.keys, abc), c.want) << c.keys;
  EXPECT_EQ(Read(kUp + kDown + kLeft + "q\r"), "q");  // an empty history changes nothing
}

TEST(LineEditor, CursorKeysEditWithinTheLine) {
  History abc = Lines({"mail server", "query arrays"});
  const std::string kHome = "\x1b[H", kEnd = "\x1b[F", kDelete = "\x1b[3~";
  // Cursor moves stop at both ends of the line: three Lefts and three Rights on "ab" leave the
  // cursor at the end, so "c" is appended. Backspace at the start and Delete at the end change
  // nothing.
  struct Case {
    std::string keys;
    std::string want;
  } cases[] = {
      {"query arrys" + kLeft + kLeft + "a\r", "query arrays"},  // typed text is never replaced
      {"ac" + kLeft + "b" + kRight + "d\r", "abcd"},
      {"bc\x01" "a\x05" "d\r", "abcd"},                                // Ctrl-A, Ctrl-E
      {"bc" + kHome + "a" + kEnd + "d\r", "abcd"},
      {"bc\x1b[1~a\x1b[4~d\r", "abcd"},
      {"abxc" + kLeft + "\x7f\r", "abc"},                         // Backspace before the cursor
      {"abxc" + kLeft + kLeft + kDelete + "\r", "abc"},            // Delete under the cursor
      {"abc" + kDelete + "\r", "abc"},
      {"ab" + kLeft + kLeft + "\x7f\r", "ab"},
      {"ab" + kLeft + kLeft + kLeft + kRight + kRight + kRight + "c\r", "abc"},
      {"query\x15ok\r", "ok"},                                    // Ctrl-U clears
      {"ab" + kLeft + "\x15\r", ""},
      {"zz" + kUp + kLeft + kLeft + "x\r", "query arraxys"},
      {kUp + kUp + kDown + "\r", "query arrays"},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.keys, abc), c.want) << c.keys;

  // The screen shows the edited line, also across a wrapped row, and the cursor ends at its end.
  FakeTerminal term(20);
  // With "<" and ">" added the line has 22 characters. Three Lefts from the end put the cursor on
  // "i", so Backspace removes "h" and 21 remain: 10 on row 0 and 11 on row 1. The input ends with
  // the cursor inside the line, yet it must finish at column 11, behind ">".
  term.Type("0123456789abcdefghij" + kHome + "<" + kEnd + ">" + kLeft + kLeft + kLeft + "\x7f");
  LineEditor editor(term, kNoHistory);
  std::string line;
  ASSERT_EQ(editor.ReadCommandLine(kPrompt, &line), LineStatus::kEof);
  EXPECT_EQ(line, "<0123456789abcdefgij>");
  EXPECT_EQ(term.Row(0), "NVL CLI > <012345678");
  EXPECT_EQ(term.Row(1), "9abcdefgij>");
  EXPECT_EQ(term.CursorRow(), 1);
  EXPECT_EQ(term.CursorColumn(), 11);

  FakeTerminal cleared(20);
  // Prompt and text take 35 columns, hence two rows. Ctrl-U must clear the character after the
  // cursor as well as those before it, and blank the second row.
  cleared.Type(std::string(25, 'y') + kLeft + "\x15" + "ok");
  LineEditor e2(cleared, kNoHistory);
  ASSERT_EQ(e2.ReadCommandLine(kPrompt, &line), LineStatus::kEof);
  EXPECT_EQ(line, "ok");
  EXPECT_EQ(cleared.Row(0), "NVL CLI > ok");
  EXPECT_EQ(cleared.Row(1), "");
}

TEST(LineEditor, LineEndsAt399Characters) {
  FakeTerminal term;
  // The editor returns by itself at the 399th character, without Enter. The 400th stays queued and
  // begins the next line, which the Enter then ends.
  term.Type(std::string(400, 'a') + "\r");
  LineEditor editor(term, kNoHistory);
  std::string line;
  ASSERT_EQ(editor.ReadCommandLine(kPrompt, &line), LineStatus::kLine);
  EXPECT_EQ(line, std::string(399, 'a'));
  ASSERT_EQ(editor.ReadCommandLine(kPrompt, &line), LineStatus::kLine);
  EXPECT_EQ(line, "a");
}

TEST(LineEditor, BackspaceAcrossTheStartOfAWrappedRow) {
  FakeTerminal term(20);
  // Ten characters fill row 0 exactly and leave the wrap pending in the last column. The Backspace
  // must free that column, so that Z lands there and the 21 letters after it fill row 1 and put
  // "u" on row 2.
  term.Type("0123456789");
  term.Type("\x7f");
  term.Type("Z");
  term.Type("abcdefghijklmnopqrstu");  // fills row 1 and starts row 2
  LineEditor editor(term, kNoHistory);
  std::string line;
  // Stop before Enter to look at the screen at each step: the input ends, the editor reports EOF.
  ASSERT_EQ(editor.ReadCommandLine(kPrompt, &line), LineStatus::kEof);
  EXPECT_EQ(line, "012345678Zabcdefghijklmnopqrstu");
  EXPECT_EQ(term.Row(0), "NVL CLI > 012345678Z");
  EXPECT_EQ(term.Row(1), "abcdefghijklmnopqrst");
  EXPECT_EQ(term.Row(2), "u");

  FakeTerminal erase(20);
  erase.Type("0123456789");
  erase.Type(std::string(1, '\x7f'));
  LineEditor e2(erase, kNoHistory);
  ASSERT_EQ(e2.ReadCommandLine(kPrompt, &line), LineStatus::kEof);
  EXPECT_EQ(line, "012345678");
  EXPECT_EQ(erase.Row(0), "NVL CLI > 012345678");
  EXPECT_EQ(erase.CursorRow(), 0);
  // 10 columns of prompt and 9 characters put the cursor at column 19, where the erased character
  // stood.
  EXPECT_EQ(erase.CursorColumn(), 19);

  FakeTerminal all(20);
  // 45 columns reach into row 2, so the backspaces cross the start of a row twice and must leave
  // both lower rows blank.
  all.Type(std::string(35, 'x') + std::string(35, '\x7f') + "ok");
  LineEditor e3(all, kNoHistory);
  ASSERT_EQ(e3.ReadCommandLine(kPrompt, &line), LineStatus::kEof);
  EXPECT_EQ(line, "ok");
  EXPECT_EQ(all.Row(0), "NVL CLI > ok");
  EXPECT_EQ(all.Row(1), "");
  EXPECT_EQ(all.Row(2), "");
}

TEST(LineEditor, ShownEntriesReplaceWrappedLines) {
  History h = Lines({"short", "a-very-long-history-entry-of-forty-chars"});
  FakeTerminal term(20);
  // The first Up shows the 40-character entry, which with the prompt covers three rows; the second
  // shows "short" and has to clear rows 1 and 2.
  term.Type(kUp + kUp);
  LineEditor editor(term, h);
  std::string line;
  ASSERT_EQ(editor.ReadCommandLine(kPrompt, &line), LineStatus::kEof);
  EXPECT_EQ(line, "short");
  EXPECT_EQ(term.Row(0), "NVL CLI > short");
  EXPECT_EQ(term.Row(1), "");
  EXPECT_EQ(term.Row(2), "");
}

TEST(LineEditor, SignalsAndResumes) {
  FakeTerminal term;
  term.Type("ab");
  term.Queue(ReadByteStatus::kRedraw);  // stopped with Ctrl-Z and continued
  term.Type("c\r");
  LineEditor editor(term, kNoHistory);
  std::string line;
  ASSERT_EQ(editor.ReadCommandLine(kPrompt, &line), LineStatus::kLine);
  EXPECT_EQ(line, "abc");
  // After the resume the prompt and the text typed so far are drawn again on a new row. The old
  // row stays as it was, and typing goes on with "ab" kept.
  EXPECT_EQ(term.Row(0), "NVL CLI > ab");
  EXPECT_EQ(term.Row(1), "NVL CLI > abc");

  FakeTerminal stop;
  stop.Type("ab");
  stop.Queue(ReadByteStatus::kInterrupted);
  LineEditor e2(stop, kNoHistory);
  EXPECT_EQ(e2.ReadCommandLine(kPrompt, &line), LineStatus::kInterrupted);
  // Raw mode has to be left on the interrupted path too, not only after Enter.
  EXPECT_FALSE(stop.Raw());
}

}  // namespace
}  // namespace zb::shell
