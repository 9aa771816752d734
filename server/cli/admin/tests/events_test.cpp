// "events": pages of 20 newest first with the (More) line, clear, and save into the export folder
// (plain names only, never through a link or over a file, mode 0600, CR LF lines).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "server/cli/admin/cli_events_command.h"
#include "server/cli/core/cli_help.h"
#include "server/cli/tests/cli_sim_fixture.h"
#include "server/core/access/user_record.h"
#include "server/events/log/event_log.h"
#include "server/events/log/event_log_path.h"

namespace zb {

namespace {

using cli_test::CliSimTest;
using cli_test::Reply;

// Runs the command against a log that the tests fill in two ways: through LogEvent, or by writing
// the file directly when exact times or broken lines matter. The helpers are static and keep no
// state; what one test step leaves for the next is the log and the export folder.
class EventsTest : public CliSimTest {
 protected:
  void SetUp() override {
    CliSimTest::SetUp();
    LoadDisks(1);
  }
  // Events "event 1" (oldest) to "event <count>" (newest), alternating the type letters.
  static void AppendEvents(int count) {
    static const char kTypes[] = {'I', 'W', 'E', 'X'};
    for (int i = 1; i <= count; ++i) {
      const std::string text = "event " + std::to_string(i);
      // The type follows from the number: event 1 is 'W', 2 is 'E', 3 is 'X', 4 is 'I', and so on.
      // The expected words War, Err, Unk and Inf below are worked out from this. A failing ASSERT
      // leaves this helper only, not the calling test.
      ASSERT_EQ(LogEvent(kTypes[i % 4], text.c_str()), 0);
    }
  }
  static std::string ReadFile(const std::string& path) {
    // Binary mode hands the bytes over unchanged, so the CR LF checks see both characters.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static int CountOf(const std::string& text, const std::string& piece) {
    int n = 0;
    // The search moves on by one character, so overlapping matches count too: three line ends in a
    // row hold "\n\n" twice, and a stray empty line would change the count.
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
  }
};

// With 21 events the first page holds numbers 1 to 20, which are events 21 down to 2, and the
// second page holds only number 21, which is event 1.
TEST_F(EventsTest, PagesOfTwentyNewestFirstWithTheMoreLine) {
  AppendEvents(21);
  const Reply first = Run("events");
  EXPECT_EQ(first.result, 0);
  // Each entry ends in an empty line, so twenty double line ends stand for twenty entries.
  EXPECT_EQ(CountOf(first.text, "\n\n"), 20);
  // Number 1 is the newest event (21: 21 % 4 = 1, 'W'); the line format with the 4-digit year.
  EXPECT_EQ(first.text.rfind("1  War\t[", 0), 0u) << first.text;
  EXPECT_NE(first.text.find("]\tevent 21\n\n2  Inf\t["), std::string::npos) << first.text;
  // Number 19 is event 3 (21 - 19 + 1), and 3 % 4 = 3 picks 'X', which shows as Unk.
  EXPECT_NE(first.text.find("19 Unk\t["), std::string::npos);
  EXPECT_NE(first.text.find("\tevent 2\n\n(More)type: events page=1\n"), std::string::npos) << first.text;
  // The line end in the search text matters: without it "event 1" would also be found in events 10
  // to 19.
  EXPECT_EQ(first.text.find("event 1\n"), std::string::npos);

  const Reply second = Run("events page=1");
  EXPECT_EQ(second.result, 0);
  // Numbers run on across pages and do not start again at 1.
  EXPECT_EQ(second.text.rfind("21 War\t[", 0), 0u) << second.text;
  EXPECT_NE(second.text.find("]\tevent 1\n\n"), std::string::npos);
  EXPECT_EQ(second.text.find("(More)"), std::string::npos);

  const Reply beyond = Run("events page=2");
  EXPECT_EQ(beyond.result, 0);
  // A page past the last event is no error, just an empty reply with result 0.
  EXPECT_EQ(beyond.text, "");
  // A page that is not wholly a number in range (a blank ends the word, so " 1" cannot be typed) is refused naming the word and the range; it never
  // reads as page 0 or 1.
  for (const char* page : {"", "abc", "1x", "-1", "99999999999", "+1", "999999999"}) {
    // The list mixes words that are no plain number with whole numbers that are too large, one of
    // them too large for 32 bits. The same message is expected for each, with the typed text in
    // quotes, even when that text is empty.
    const std::string line = std::string("events page=") + page;
    const Reply refused = Run(line.c_str());
    EXPECT_EQ(refused.result, -1) << line;
    EXPECT_EQ(refused.text, std::string("ERROR: Invalid page '") + page +
                                "': a whole number from 0 to 107374180 is allowed.\n")
        << line;
  }
  // "page" without '=' is page 0.
  EXPECT_EQ(Run("events page").text, first.text);
}

// The edge of the (More) line: one exactly full page must not announce a next one.
TEST_F(EventsTest, ExactlyTwentyEventsHaveNoMoreLine) {
  AppendEvents(20);
  const Reply reply = Run("events");
  EXPECT_EQ(CountOf(reply.text, "\n\n"), 20);
  EXPECT_EQ(reply.text.find("(More)"), std::string::npos);
}

TEST_F(EventsTest, TheYearAndTimeOfTheEventShow) {
  // A log line written by hand: type 'E', 03/04/2012 05:06:07.
  std::string path;
  ASSERT_TRUE(CurrentEventLogPath(&path));
  // The year 12 in the file comes back as 2012. The stream is a temporary, so the file is written
  // and closed at the end of this statement, before Run reads it.
  std::ofstream(path, std::ios::binary) << "A\t0\tE\t03/04/12 05:06:07\tDisk failed\r\n";
  EXPECT_EQ(Run("events").text, "1  Err\t[03/04/2012 05:06:07]\tDisk failed\n\n");
}

TEST_F(EventsTest, EmptyLinesOfTheLogAreNoEvents) {
  // A line end at byte 0 and a blank line between two events (left by an edit of the file).
  std::string path;
  ASSERT_TRUE(CurrentEventLogPath(&path));
  std::ofstream(path, std::ios::binary) << "\nA\t0\tE\t03/04/12 05:06:07\tDisk failed\r\n\r\n"
                                           "A\t0\tI\t03/04/12 05:06:08\tDisk back\r\n";
  // The entries are numbered 1 and 2 without a gap, so a skipped empty line uses up no number.
  EXPECT_EQ(Run("events").text,
            "1  Inf\t[03/04/2012 05:06:08]\tDisk back\n\n2  Err\t[03/04/2012 05:06:07]\tDisk failed\n\n");
}

TEST_F(EventsTest, ClearRemovesTheLogAndNeedsItsRight) {
  AppendEvents(3);
  // ArrayRights alone does not allow a clear, and the three lines counted next show that the
  // refusal came before the log was touched.
  const Reply refused = Run("events clear", ArrayRights);
  EXPECT_EQ(refused.text, "ERROR: Insufficient privilege!\n");
  EXPECT_EQ(CountEventLines(), 3);
  EXPECT_EQ(Run("events clear").text, "The event log has been clear!\n");
  // -1 and not 0 is expected, since the log itself is gone and not merely empty.
  EXPECT_EQ(CountEventLines(), -1);
  // No log at all: the same answer.
  const Reply again = Run("events clear");
  EXPECT_EQ(again.result, 0);
  EXPECT_EQ(again.text, "The event log has been clear!\n");
  EXPECT_EQ(Run("events").text, "");
}

// A refused line answers an ERROR line (the console client's failure) and then the help.
TEST_F(EventsTest, OtherWordsAreRefusedWithTheHelpText) {
  const struct {
    const char* line;
    std::string error;
  } cases[] = {
      {"events save", "ERROR: Param (file_name) is need!\n"},
      {"events foo", "ERROR: Unknown subcommand foo of events!\n"},
      {"events list", "ERROR: Unknown subcommand list of events!\n"},
      {"events Clear", "ERROR: Unknown subcommand Clear of events!\n"},
      {"events clear all", "ERROR: Unknown word all of events! Allowed: events [page=N|clear|save file_name]\n"},
      {"events page=1 more", "ERROR: Unknown word more of events! Allowed: events [page=N|clear|save file_name]\n"},
  };
  // Gives the log something to lose: "events Clear" and "events clear all" are close to the real
  // command and must not remove these three lines.
  AppendEvents(3);
  for (const auto& c : cases) {
    const Reply reply = Run(c.line);
    EXPECT_EQ(reply.result, -1) << c.line;
    EXPECT_EQ(reply.text, c.error + GetCliHelpText("events")) << c.line;
    EXPECT_EQ(CountEventLines(), 3) << c.line << " changed the log";
  }
}

TEST_F(EventsTest, SaveWritesANewFileOfTheExportFolder) {
  AppendEvents(25);
  const std::string folder = CliEventExportFolder();
  ::unlink((folder + "/log1.txt").c_str());
  const Reply reply = Run("events save log1.txt");
  EXPECT_EQ(reply.result, 0);
  EXPECT_EQ(reply.text, "The event log " + folder + "/log1.txt has been saved.\n");
  const std::string saved = ReadFile(folder + "/log1.txt");
  // Every event, newest first, the screen lines with CR LF.
  EXPECT_EQ(CountOf(saved, "\r\n\r\n"), 25);
  // The file is not split into pages. Of the 25 events, number 1 is event 25 (25 % 4 = 1, 'W') and
  // number 25 is event 1, also 'W'.
  EXPECT_EQ(saved.rfind("1  War\t[", 0), 0u);
  EXPECT_NE(saved.find("]\tevent 25\r\n\r\n2  Inf"), std::string::npos);
  EXPECT_NE(saved.find("25 War\t["), std::string::npos);
  EXPECT_EQ(saved.find("(More)"), std::string::npos);
  struct stat st;
  ASSERT_EQ(::stat((folder + "/log1.txt").c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions: owner only, for the
  // file and for the folder.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(EventsTest, SaveRefusesPathsLinksExistingFilesAndMissingRights) {
  AppendEvents(2);
  const std::string folder = CliEventExportFolder();
  // Made by the command itself, so that the later save under the same name has to meet the "exists
  // already" answer.
  ASSERT_EQ(Run("events save first.txt").result, 0);
  const std::string outside = model_test::FolderEnvironment::Folder().Path() + "/outside.txt";
  ::unlink(outside.c_str());
  ::unlink((folder + "/link.txt").c_str());
  // The link points at a file that does not exist. The "exists already" answer therefore shows
  // that the link itself counts as a file, and a write through it would create outside.txt, which
  // is looked for at the end.
  ASSERT_EQ(::symlink(outside.c_str(), (folder + "/link.txt").c_str()), 0);
  std::ofstream(folder + "/kept.txt") << "keep me";

  const std::string plain = "ERROR: can't save the log file: give a plain file name (no '/', not beginning with '.').\n";
  const std::string exists = "ERROR: can't save the log file: a file of that name exists already.\n";
  struct {
    std::string line;
    uint32_t rights;
    std::string text;
  } cases[] = {
      {"events save " + outside, cli_test::kAllRights, plain},
      {"events save ../escape.txt", cli_test::kAllRights, plain},
      {"events save .hidden", cli_test::kAllRights, plain},
      {"events save ..", cli_test::kAllRights, plain},
      {"events save a\\b", cli_test::kAllRights, plain},
      {"events save " + std::string(201, 'n'), cli_test::kAllRights, plain},
      {"events save link.txt", cli_test::kAllRights, exists},
      {"events save kept.txt", cli_test::kAllRights, exists},
      {"events save first.txt", cli_test::kAllRights, exists},
      {"events save other.txt", ArrayRights | MailRight, "ERROR: Insufficient privilege!\n"},
  };
  for (const auto& c : cases) {
    // The rights vary with the case: the last one has a good file name and fails on the missing
    // right alone.
    const Reply reply = Run(c.line, c.rights);
    EXPECT_EQ(reply.result, -1) << c.line;
    EXPECT_EQ(reply.text, c.text) << c.line;
  }
  struct stat st;
  // lstat does not follow links, so even a link left under that name would be noticed.
  EXPECT_NE(::lstat(outside.c_str(), &st), 0) << "nothing written through the link";
  EXPECT_NE(::lstat((folder + "/other.txt").c_str(), &st), 0);
  EXPECT_EQ(ReadFile(folder + "/kept.txt"), "keep me");
  EXPECT_NE(::lstat((model_test::FolderEnvironment::Folder().Path() + "/escape.txt").c_str(), &st), 0);
}

TEST_F(EventsTest, SaveRefusesAnExportFolderThatIsALink) {
  AppendEvents(1);
  const std::string folder = CliEventExportFolder();
  // The real folder is moved aside and a link is put in its place. The mkdir after the rename
  // makes sure that the target exists even when there was no folder to move.
  const std::string moved = folder + ".real";
  ::rename(folder.c_str(), moved.c_str());
  ::mkdir(moved.c_str(), 0700);
  ASSERT_EQ(::symlink(moved.c_str(), folder.c_str()), 0);
  const Reply reply = Run("events save x.txt");
  EXPECT_EQ(reply.result, -1);
  EXPECT_EQ(reply.text, "ERROR: can't save the log file\n");
  struct stat st;
  // Looks in the real folder, where the file would have landed had the link been followed. The two
  // calls after it put the folder back for the tests that follow.
  EXPECT_NE(::stat((moved + "/x.txt").c_str(), &st), 0);
  ::unlink(folder.c_str());
  ::rename(moved.c_str(), folder.c_str());
}

}  // namespace

}  // namespace zb
