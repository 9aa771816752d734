// The profile-file rules: lookups, in-place rewrites, deletions, refused input, and two processes
// writing one file at once.
#include "platform/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <thread>

#include "platform/atomic_file.h"
#include "platform/tests/test_dirs_support.h"

namespace zb::platform {
namespace {

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::MakeTempFolder();
    file_ = dir_ + "/DrvSvr.ini";
  }
  void Put(const std::string& text) { ASSERT_TRUE(WriteFileAtomic(file_, text)); }
  std::string Get() {
    std::string text;
    EXPECT_TRUE(ReadFile(file_, text));
    return text;
  }
  std::string dir_, file_;
};

// A file with CR LF ends, comments, a line before any section, duplicates and a last line
// without a line end.
const char kMixed[] =
    "; written by hand=yes\r\n"
    "top=before any section\r\n"
    "[Connection Options]\r\n"
    "  System Port =  7402  \r\n"
    "system port=9999\r\n"
    "Remote Access=0\r\n"
    "Empty=\r\n"
    "no value here\r\n"
    "\r\n"
    "[connection options]\r\n"
    "Event Port=7403\r\n"
    "[Default Card]\r\n"
    "\tHddtempthreshold\t=\t131\r\n"
    "a=b=c\r\n"
    ";Audible Alarm=0\r\n"
    "last=no line end";

TEST_F(ProfileTest, LookupFollowsTheRules) {
  Put(kMixed);
  struct Case {
    const char* section;
    const char* key;
    const char* want;
  } cases[] = {
      {"Connection Options", "System Port", "7402"},       // blanks trimmed, first match wins
      {"CONNECTION OPTIONS", "system PORT", "7402"},       // names ignore case
      {" Connection Options ", "\tSystem Port ", "7402"},  // blanks around asked names too
      {"Connection Options", "Remote Access", "0"},
      {"Connection Options", "Empty", ""},
      {"Connection Options", "Event Port", "<def>"},      // only in the second, duplicate section
      {"Connection Options", "no value here", "<def>"},   // a line without '=' is no key
      {"Connection Options", "top", "<def>"},             // lines before the first section belong to none
      {"Default Card", "Hddtempthreshold", "131"},
      {"Default Card", "a", "b=c"},                       // the first '=' splits
      {"Default Card", "Audible Alarm", "<def>"},         // a comment
      {"Default Card", "last", "no line end"},
      {"Default Card", "System Port", "<def>"},           // keys belong to their section only
      {"Missing", "System Port", "<def>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(ProfileGetString(c.section, c.key, "<def>", file_), c.want);
    char buf[64];
    int n = ProfileGetString(c.section, c.key, "<def>", buf, sizeof buf, file_.c_str());
    EXPECT_STREQ(buf, c.want);
    EXPECT_EQ(n, static_cast<int>(strlen(c.want)));
  }
}

// Values written in quotes read without them, and a byte-order mark an editor put at the start of
// the file neither hides the first section nor makes a write add a second one.
TEST_F(ProfileTest, QuotedValuesAndAByteOrderMark) {
  Put("\xEF\xBB\xBF[Default Card]\r\nEventLogPath=\"/srv/zephon\"\r\nSingle = 'a b' \r\nHalf=\"open\r\n"
      "Mixed=\"x'\r\nInner=a \"b\" c\r\nEmpty=\"\"\r\n");
  const struct {
    const char* key;
    const char* want;
  } cases[] = {
      {"EventLogPath", "/srv/zephon"}, {"Single", "a b"}, {"Half", "\"open"},
      {"Mixed", "\"x'"},              {"Inner", "a \"b\" c"}, {"Empty", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ProfileGetString("Default Card", c.key, "<def>", file_), c.want) << c.key;
  EXPECT_EQ(ProfileSectionNames(file_), std::vector<std::string>{"Default Card"});
  ASSERT_TRUE(ProfileWriteString("Default Card", "Audible Alarm", "1", file_));
  const std::string text = Get();
  EXPECT_EQ(text.rfind("\xEF\xBB\xBF[Default Card]\r\n", 0), 0u) << text;
  EXPECT_EQ(text.find("[Default Card]", 5), std::string::npos) << "no second section: " << text;
  EXPECT_NE(text.find("Audible Alarm=1\r\n"), std::string::npos) << text;
}

TEST_F(ProfileTest, MissingFileGivesTheDefault) {
  EXPECT_EQ(ProfileGetString("Connection Options", "System Port", "dflt", file_), "dflt");
  EXPECT_EQ(ProfileGetInt("Connection Options", "System Port", 7402, file_), 7402);
  char buf[8] = "xxxxxxx";
  EXPECT_EQ(ProfileGetString("S", "k", nullptr, buf, sizeof buf, file_.c_str()), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_TRUE(ProfileSectionNames(file_).empty());
  EXPECT_EQ(access(file_.c_str(), F_OK), -1);  // reading creates nothing
}

TEST_F(ProfileTest, IntegersReadAsDecimalText) {
  struct Case {
    const char* value;  // nullptr: key missing
    int want;
  } cases[] = {
      {"131", 131},          {"-42abc", -42},          {"+7", 7},          {"abc", 0},
      {"0x10", 0},           {"", -5},                 {nullptr, -5},      {"12 34", 12},
      {"- 3", 0},            {"99999999999", INT_MAX}, {"-99999999999", INT_MIN},
      {"2147483647", INT_MAX}, {"-2147483648", INT_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(missing)");
    Put(c.value != nullptr ? std::string("[S]\nk=") + c.value + "\n" : "[S]\nother=1\n");
    EXPECT_EQ(ProfileGetInt("S", "k", -5, file_), c.want);
  }
}

TEST_F(ProfileTest, BufferFormCutsToFit) {
  Put("[S]\nk=abcdef\n");
  struct Case {
    int size;
    const char* want;
    int ret;
  } cases[] = {{7, "abcdef", 6}, {64, "abcdef", 6}, {6, "abcde", 5}, {4, "abc", 3}, {2, "a", 1}, {1, "", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    char buf[80];
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(ProfileGetString("S", "k", "", buf, c.size, file_.c_str()), c.ret);
    EXPECT_STREQ(buf, c.want);
    EXPECT_EQ(buf[c.size], '#');  // nothing written past the given size
  }
  char buf[4] = "zz";
  EXPECT_EQ(ProfileGetString("S", "k", "", buf, 0, file_.c_str()), 0);
  EXPECT_STREQ(buf, "zz");
  EXPECT_EQ(ProfileGetString("S", "k", "", nullptr, 10, file_.c_str()), 0);
  // The default is cut the same way.
  char small[3];
  EXPECT_EQ(ProfileGetString("S", "missing", "default", small, sizeof small, file_.c_str()), 2);
  EXPECT_STREQ(small, "de");
}

TEST_F(ProfileTest, NullSectionListsSectionNames) {
  Put("x=1\n[Connection Options]\na=1\n[Default Card]\n[connection OPTIONS]\n[Z]\n");
  EXPECT_EQ(ProfileSectionNames(file_), (std::vector<std::string>{"Connection Options", "Default Card", "Z"}));
  char buf[64];
  int n = ProfileGetString(nullptr, nullptr, "", buf, sizeof buf, file_.c_str());
  ASSERT_EQ(n, 34);
  EXPECT_EQ(std::string(buf, 35), std::string("Connection Options\0Default Card\0Z\0\0", 35));
  // A list that does not fit is cut and still closed by two NULs.
  char cut[10];
  EXPECT_EQ(ProfileGetString(nullptr, nullptr, "", cut, sizeof cut, file_.c_str()), 8);
  EXPECT_EQ(std::string(cut, 10), std::string("Connecti\0\0", 10));
  // No section: an empty list.
  Put("x=1\n");
  memset(buf, '#', sizeof buf);
  EXPECT_EQ(ProfileGetString(nullptr, nullptr, "", buf, sizeof buf, file_.c_str()), 0);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(buf[1], '\0');
}

TEST_F(ProfileTest, WriteReplacesInPlaceAndKeepsEveryOtherLine) {
  Put(kMixed);
  ASSERT_TRUE(ProfileWriteString("connection options", "SYSTEM PORT", "8000", file_));
  ASSERT_TRUE(ProfileWriteString("Default Card", "last", "changed", file_));
  std::string want = kMixed;
  want.replace(want.find("  System Port =  7402  "), strlen("  System Port =  7402  "), "System Port=8000");
  want.replace(want.find("last=no line end"), strlen("last=no line end"), "last=changed");
  EXPECT_EQ(Get(), want);
  EXPECT_EQ(ProfileGetString("Connection Options", "System Port", "", file_), "8000");
}

TEST_F(ProfileTest, NewKeyGoesToTheEndOfItsSection) {
  Put("[A]\r\none=1\r\n; note\r\n\r\n[B]\r\nx=1\r\n");
  ASSERT_TRUE(ProfileWriteString("a", "two", "2", file_));
  EXPECT_EQ(Get(), "[A]\r\none=1\r\n; note\r\ntwo=2\r\n\r\n[B]\r\nx=1\r\n");
  // The last section, whose last line has no line end.
  Put("[A]\nx=1\n[B]\ny=2");
  ASSERT_TRUE(ProfileWriteString("B", " z ", "3", file_));
  EXPECT_EQ(Get(), "[A]\nx=1\n[B]\ny=2\nz=3\n");
  // An empty section.
  Put("[A]\n[B]\ny=2\n");
  ASSERT_TRUE(ProfileWriteString("A", "k", "v", file_));
  EXPECT_EQ(Get(), "[A]\nk=v\n[B]\ny=2\n");
}

TEST_F(ProfileTest, NewSectionIsAppendedAtTheEnd) {
  struct Case {
    const char* before;
    const char* after;
  } cases[] = {
      {"", "[Connection Options]\nSystem Port=7402\n"},
      {"[A]\nx=1\n", "[A]\nx=1\n[Connection Options]\nSystem Port=7402\n"},
      {"[A]\r\nx=1", "[A]\r\nx=1\r\n[Connection Options]\r\nSystem Port=7402\r\n"},
      {"; only a comment", "; only a comment\n[Connection Options]\nSystem Port=7402\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    Put(c.before);
    ASSERT_TRUE(ProfileWriteString(" Connection Options ", "System Port", "7402", file_));
    EXPECT_EQ(Get(), c.after);
  }
  // A missing file is created.
  unlink(file_.c_str());
  ASSERT_TRUE(ProfileWriteString("S", "k", "v", file_));
  EXPECT_EQ(Get(), "[S]\nk=v\n");
}

TEST_F(ProfileTest, NullValueDeletesKeyAndNullKeyDeletesSection) {
  const std::string base = "; head\n[A]\nk=1\nK=2\nm=3\n\n[B]\nk=4\n[C]\nq=5\n";
  Put(base);
  ASSERT_TRUE(ProfileWriteString("a", "K", nullptr, file_.c_str()));
  EXPECT_EQ(Get(), "; head\n[A]\nK=2\nm=3\n\n[B]\nk=4\n[C]\nq=5\n");  // the first match only
  EXPECT_EQ(ProfileGetString("A", "k", "", file_), "2");
  ASSERT_TRUE(ProfileWriteString("A", nullptr, nullptr, file_.c_str()));
  EXPECT_EQ(Get(), "; head\n[B]\nk=4\n[C]\nq=5\n");
  ASSERT_TRUE(ProfileWriteString("c", nullptr, "ignored", file_.c_str()));
  EXPECT_EQ(Get(), "; head\n[B]\nk=4\n");

  // Deleting what is not there succeeds and leaves the file as it is.
  struct stat before, after;
  ASSERT_EQ(stat(file_.c_str(), &before), 0);
  EXPECT_TRUE(ProfileWriteString("B", "nokey", nullptr, file_.c_str()));
  EXPECT_TRUE(ProfileWriteString("NoSection", "k", nullptr, file_.c_str()));
  EXPECT_TRUE(ProfileWriteString("NoSection", nullptr, nullptr, file_.c_str()));
  ASSERT_EQ(stat(file_.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(Get(), "; head\n[B]\nk=4\n");
  // ... and creates no file.
  std::string none = dir_ + "/none.ini";
  EXPECT_TRUE(ProfileWriteString("S", nullptr, nullptr, none.c_str()));
  EXPECT_EQ(access(none.c_str(), F_OK), -1);
}

TEST_F(ProfileTest, RefusedInputChangesNothing) {
  const std::string base = "[S]\nk=1\n";
  struct Case {
    std::string section, key, value;
  } cases[] = {
      {"S", "k", "a\rb"},
      {"S", "k", "a\nb"},
      {"S", "k", std::string("a\0b", 3)},
      {"S", "k\n", "1"},
      {"S", std::string("k\0x", 3), "1"},
      {"S\r", "k", "1"},
      {"S\n[T]", "k", "1"},
      {std::string("S\0", 2), "k", "1"},
      {"S]x", "k", "1"},
      {"S", "a=b", "1"},
      {"S", "", "1"},
      {"S", "   ", "1"},
      {"", "k", "1"},
      {"S", "[T]", "1"},
      {"S", ";k", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.section) + " " + testing::PrintToString(c.key) + " " +
                 testing::PrintToString(c.value));
    Put(base);
    EXPECT_FALSE(ProfileWriteString(c.section, c.key, c.value, file_));
    EXPECT_EQ(Get(), base);
  }
  Put(base);
  EXPECT_FALSE(ProfileWriteString(nullptr, "k", "1", file_.c_str()));
  EXPECT_FALSE(ProfileWriteString("S", "k", "1", nullptr));
  EXPECT_FALSE(ProfileWriteString("S", "k\r", nullptr, file_.c_str()));
  EXPECT_EQ(Get(), base);
}

TEST_F(ProfileTest, WriteFailsCleanlyWhereItCannotWrite) {
  // A folder that does not exist is not created.
  EXPECT_FALSE(ProfileWriteString("S", "k", "v", dir_ + "/missing/DrvSvr.ini"));
  EXPECT_EQ(access((dir_ + "/missing").c_str(), F_OK), -1);
  // A path that cannot be read as a file is never replaced.
  std::string d = dir_ + "/adir";
  ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
  EXPECT_FALSE(ProfileWriteString("S", "k", "v", d));
  struct stat st;
  ASSERT_EQ(stat(d.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// The file may hold secrets: a new one is the owner's alone, a rewrite or ProtectProfileFile
// takes group write and every right of others, and a group that reads keeps reading.
TEST_F(ProfileTest, NobodyButTheOwnerAndItsGroupReads) {
  ASSERT_TRUE(ProfileWriteString("S", "k", "v", file_));
  struct stat st;
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const struct {
    unsigned before;
    unsigned after;
  } modes[] = {{0644, 0640}, {0666, 0640}, {0604, 0600}, {0640, 0640}, {0600, 0600}, {0777, 0740}, {0750, 0740}, {0700, 0700}};
  for (const auto& m : modes) {
    ASSERT_EQ(chmod(file_.c_str(), m.before), 0);
    ASSERT_TRUE(ProfileWriteString("S", "k", "w", file_));
    ASSERT_EQ(stat(file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, m.after) << std::oct << m.before << " rewritten";
    ASSERT_EQ(chmod(file_.c_str(), m.before), 0);
    EXPECT_TRUE(ProtectProfileFile(file_));
    ASSERT_EQ(stat(file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, m.after) << std::oct << m.before << " protected";
  }
  EXPECT_TRUE(ProtectProfileFile(dir_ + "/missing.ini"));
}

TEST_F(ProfileTest, RewriteKeepsModeAndValuesReadBackTrimmed) {
  Put("[S]\nk=1\n");
  ASSERT_EQ(chmod(file_.c_str(), 0640), 0);
  ASSERT_TRUE(ProfileWriteString("S", "k", "  spaced value\t", file_));
  struct stat st;
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ProfileGetString("S", "k", "", file_), "spaced value");
  // No temporary file is left next to it.
  ASSERT_TRUE(ProfileWriteString("S", "j", "2", file_));
  EXPECT_EQ(test::ListFolder(dir_), (std::vector<std::string>{"DrvSvr.ini", "DrvSvr.ini.lock"}));
}

// Two writers of different keys of one file, in two processes and in two threads: every rewrite
// starts from the other's latest change, so no change is ever lost.
void WriterLoop(const std::string& file, const std::string& mine, const std::string& theirs, int rounds,
                int* failures) {
  int last_seen = 0;
  for (int i = 1; i <= rounds; ++i) {
    if (!ProfileWriteString("Connection Options", mine, std::to_string(i), file)) ++*failures;
    if (ProfileGetInt("Connection Options", mine, -1, file) != i) ++*failures;
    int other = ProfileGetInt("Connection Options", theirs, -1, file);
    if (other < last_seen) ++*failures;  // missing (-1) or rolled back by a lost update
    last_seen = other;
  }
}

TEST_F(ProfileTest, ConcurrentWritersOfDifferentKeysKeepBoth) {
  // 600 durable rewrites: in memory, so that their time does not depend on the disk's other writers
  // (on a disk shared with several builds, each fsync took up to a few hundred milliseconds).
  dir_ = test::MakeMemoryFolder();
  file_ = dir_ + "/DrvSvr.ini";
  constexpr int kRounds = 150;
  for (bool processes : {true, false}) {
    SCOPED_TRACE(processes ? "processes" : "threads");
    Put("; shared\r\n[Connection Options]\r\nSystem Port=0\r\nEvent Port=0\r\n[Other]\r\nx=1\r\n");
    int failures_a = 0, failures_b = 0;
    if (processes) {
      auto child = [&](const char* mine, const char* theirs) {
        return test::StartChild([&, mine, theirs] {
          int failures = 0;
          WriterLoop(file_, mine, theirs, kRounds, &failures);
          return failures == 0 ? 0 : 1;
        });
      };
      int a = child("System Port", "Event Port");
      int b = child("Event Port", "System Port");
      failures_a = test::WaitChild(a, 120000);
      failures_b = test::WaitChild(b, 120000);
    } else {
      std::thread a(WriterLoop, file_, "System Port", "Event Port", kRounds, &failures_a);
      std::thread b(WriterLoop, file_, "Event Port", "System Port", kRounds, &failures_b);
      a.join();
      b.join();
    }
    EXPECT_EQ(failures_a, 0);
    EXPECT_EQ(failures_b, 0);
    EXPECT_EQ(Get(), "; shared\r\n[Connection Options]\r\nSystem Port=150\r\nEvent Port=150\r\n[Other]\r\nx=1\r\n");
  }
}

}  // namespace
}  // namespace zb::platform
