// The word splitter, the output buffer, the help texts and the rights test of the interpreter.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server/cli/core/cli_dispatch.h"
#include "server/cli/core/cli_help.h"
#include "server/cli/core/cli_words.h"
#include "server/core/access/user_record.h"

namespace zb {

namespace {

// Holds the outcome of a split as copies, because the context they come from is freed when
// SplitLine returns.
struct Split {
  int result;
  std::vector<std::string> words;
};

// Uses a new context for each line, since SplitCliWords adds words from the current argc on. Words
// are copied after a -1 as well, so a caller can see what was stored before the refusal.
Split SplitLine(const char* line) {
  auto context = std::make_unique<CliContext>();
  Split s;
  s.result = SplitCliWords(line, context.get());
  for (int i = 0; i < context->argc; ++i) s.words.emplace_back(context->argv[i]);
  return s;
}

// Words(3) gives "w0 w1 w2"; the blank goes before all but the first word, and the numbers match
// the argv index.
std::string Words(int n) {
  std::string line;
  for (int i = 0; i < n; ++i) line += (i ? " w" : "w") + std::to_string(i);
  return line;
}

TEST(CliWords, SplitsLines) {
  struct {
    std::string line;
    int result;
    std::vector<std::string> words;
  } cases[] = {
      {"", 0, {}},
      {"   \t  ", 0, {}},
      {"query devices", 0, {"query", "devices"}},
      {" \t query   devices\t 1/2 ", 0, {"query", "devices\t", "1/2"}},  // only a blank ends a word
      {"a\tb c", 0, {"a\tb", "c"}},  // a tab inside a word belongs to it
      {"name=x  disks=1/1,1/2", 0, {"name=x", "disks=1/1,1/2"}},
  };
  // Result and words are compared together, and the line is printed on a mismatch. The null line
  // is tested on its own below because a std::string cannot hold it.
  for (const auto& c : cases) {
    const Split s = SplitLine(c.line.c_str());
    EXPECT_EQ(s.result, c.result) << c.line;
    EXPECT_EQ(s.words, c.words) << c.line;
  }
  EXPECT_EQ(SplitLine(nullptr).result, -1);
}

TEST(CliWords, LimitsOfWordsAndLength) {
  Split s = SplitLine(Words(64).c_str());
  EXPECT_EQ(s.result, 0);
  ASSERT_EQ(s.words.size(), 64u);
  EXPECT_EQ(s.words[63], "w63");
  EXPECT_EQ(SplitLine(Words(65).c_str()).result, -1);

  const std::string longest(1023, 'x');
  s = SplitLine(longest.c_str());
  EXPECT_EQ(s.result, 0);
  ASSERT_EQ(s.words.size(), 1u);
  EXPECT_EQ(s.words[0], longest);
  EXPECT_EQ(SplitLine(std::string(1024, 'x').c_str()).result, -1);
  // Leading blanks count: a word must end within the first 1,023 characters of the line.
  EXPECT_EQ(SplitLine((" " + std::string(1022, 'x')).c_str()).result, 0);
  EXPECT_EQ(SplitLine((" " + std::string(1023, 'x')).c_str()).result, -1);
  // Blanks after the last word may reach beyond.
  EXPECT_EQ(SplitLine((std::string(1000, 'x') + std::string(100, ' ')).c_str()).result, 0);
}

TEST(CliWords, OptionValue) {
  EXPECT_STREQ(GetOptionValue("name=Data"), "Data");
  // An empty value differs from a missing one: "name=" gives a pointer to the terminator, "name"
  // gives null.
  EXPECT_STREQ(GetOptionValue("name="), "");
  EXPECT_STREQ(GetOptionValue("a=b=c"), "b=c");
  EXPECT_EQ(GetOptionValue("name"), nullptr);
  EXPECT_EQ(GetOptionValue(nullptr), nullptr);
}

TEST(CliOutputBuffer, AppendsWritesOverAndStopsAtItsEnd) {
  std::vector<char> buffer(200, 0);
  CliOutput out(buffer.data(), buffer.size());
  out.Append("one\n");
  out.AppendF("%s %d\n", "two", 2);
  out.Error("bad");
  out.ErrorBlank("worse");
  EXPECT_STREQ(out.Text(), "one\ntwo 2\nERROR: bad\nERROR: worse \n");
  out.WriteOver("over\n");
  EXPECT_STREQ(buffer.data(), "over\n");
  // A format's arguments are never read as a format.
  out.AppendF("%s", "%s%n%x");
  EXPECT_STREQ(buffer.data(), "over\n%s%n%x");

  // A piece that does not fit ends the reply with the overflow line; later pieces are dropped.
  out.WriteOver("");
  const std::string line(60, 'a');
  for (int i = 0; i < 5; ++i) out.Append(line + "\n");
  const std::string text = buffer.data();
  EXPECT_LT(text.size(), buffer.size());
  EXPECT_TRUE(out.Full());
  // Of 200 bytes, 41 are kept for the overflow line and one for the terminator, which leaves 158.
  // Two lines of 61 make 122; the third would make 183, so the overflow line takes its place and
  // the text ends at 163. The fourth and fifth are dropped.
  EXPECT_EQ(text, line + "\n" + line + "\n" + kCliOverflowLine);
}

// The constructor measures the text already in the buffer, so the first append lands at offset 7
// and not at the start.
TEST(CliOutputBuffer, StartsAfterTextAlreadyThere) {
  char buffer[100] = "before\n";
  CliOutput out(buffer, sizeof buffer);
  out.Append("after\n");
  EXPECT_STREQ(buffer, "before\nafter\n");
}

// Fills the buffer with "old text" beforehand, so the returned string shows whether the command
// replaced the output or appended to it: a help text comes back alone, an error comes back behind
// those 8 characters.
std::string Help(std::vector<std::string> words, int* result) {
  auto context = std::make_unique<CliContext>();
  std::vector<char> buffer(102400, 0);
  std::strcpy(buffer.data(), "old text");
  CliOutput out(buffer.data(), buffer.size());
  context->output = &out;
  // The word goes to the slot at the old argc and the count grows afterwards; strcpy checks no
  // size, so test words must stay shorter than a slot.
  for (const std::string& w : words) std::strcpy(context->argv[context->argc++], w.c_str());
  *result = CliHelp(context.get());
  return buffer.data();
}

TEST(CliHelpCommand, FindsTheFirstNamedRow) {
  int r = 0;
  const std::string del = GetCliHelpText("delete");
  EXPECT_EQ(Help({"help", "delete"}, &r), del);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(Help({"help", "foo", "delete"}, &r), del);
  EXPECT_EQ(r, 0);
  // A word that names no command answers an ERROR line naming it.
  EXPECT_EQ(Help({"help", "foo"}, &r).find("ERROR: Unknown subcommand foo of help! Allowed: query, create"),
            std::string("old text").size());
  EXPECT_EQ(r, -1);
  EXPECT_EQ(Help({"help"}, &r),
            "help [query|create|delete|OCE/ORLM|rebuild|verify|unplug|switch|lscard\n"
            "rescan|init|events|mail|task|set|clear|help|exit]\n");
  EXPECT_EQ(Help({"help", "clear"}, &r), "Clear Command\n\tClear the screen\nSyntax:\n\tclear\n");
  // Table order decides, not word order: "query" comes before "delete".
  EXPECT_EQ(Help({"help", "delete", "query"}, &r), GetCliHelpText("query"));
  EXPECT_EQ(del,
            "Delete Command\n\tThis command allows you to delete an existing RAID array or remove\n\ta spare disk. "
            "After deletion, the original array and all data on it\n\twill be lost. All the member disks will be "
            "listed as available single disks.\nSyntax:\n\tdelete {array id | spare id}\n");
  // Names each row of the table once, so a lost or renamed row fails here with its name printed.
  for (const char* name : {"query", "create", "delete", "unplug", "rebuild", "verify", "rescan", "events", "mail",
                           "task", "help", "OCE/ORLM", "init", "set", "clear"}) {
    EXPECT_NE(GetCliHelpText(name), nullptr) << name;
  }
  EXPECT_EQ(GetCliHelpText("Query"), nullptr);
}

// Sets up the words alone, without output or rights: the mask is expected to follow from the
// command line.
uint32_t Required(std::vector<std::string> words) {
  auto context = std::make_unique<CliContext>();
  for (const std::string& w : words) std::strcpy(context->argv[context->argc++], w.c_str());
  return CliRequiredRights(context.get());
}

// The id decides for delete: "1" asks for ArrayRights, "1/3" for SpareRights. For create the word
// spare counts even behind an option, and set needs no right until a word follows.
TEST(CliRights, MaskPerCommand) {
  struct {
    std::vector<std::string> words;
    uint32_t mask;
  } cases[] = {
      {{"query", "devices"}, 0},
      {{"help"}, 0},
      {{"events"}, 0},
      {{"events", "clear"}, ClearEventRight},
      {{"create", "RAID5", "disks=*"}, ArrayRights},
      {{"create", "disks=1/1", "spare"}, SpareRights},
      {{"delete", "1"}, ArrayRights},
      {{"delete", "1/3"}, SpareRights},
      {{"unplug", "1/3"}, DeviceRights},
      {{"init", "2"}, ArrayRights},
      {{"rebuild", "1"}, ArrayRights},
      {{"verify", "1"}, ArrayRights},
      {{"OCE/ORLM", "1"}, ArrayRights},
      {{"rescan"}, ArrayRights | DeviceRights},
      {{"mail"}, MailRight},
      {{"task"}, TaskRight},
      {{"set"}, 0},
      {{"set", "AR=y"}, DeviceRights},
      {{"set", "1/2", "tcq=y"}, DeviceRights},
      {{"set", "1", "name=x"}, ArrayRights},
  };
  for (const auto& c : cases) EXPECT_EQ(Required(c.words), c.mask) << c.words[0] << " " << c.words.size();
}

// Leaves "ran" in the output, so a case can prove that the handler was called and not merely that
// 0 came back.
int32_t Succeed(CliContext* context) {
  context->output->Append("ran\n");
  return 0;
}

TEST(CliDispatch, UnknownWordsRightsAndHandlers) {
  // The row of nulls ends the table. A row without a word limit, like query, takes extra words;
  // task has a name but no handler.
  const CliCommandEntry table[] = {
      {"delete", Succeed, 2, "delete {id}"}, {"query", Succeed}, {"task", nullptr}, {nullptr, nullptr}};
  struct {
    std::vector<std::string> words;
    uint32_t rights;
    int result;
    const char* text;
  } cases[] = {
      {{}, ArrayRights, -1, "old "},
      {{"Query", "controllers"}, ArrayRights, -1, "ERROR: Unknown command Query .\n"},
      {{"%s%n"}, ArrayRights, -1, "ERROR: Unknown command %s%n .\n"},
      {{"delete", "1"}, TaskRight, -1, "old ERROR: Insufficient privilege!\n"},
      {{"delete", "1"}, 0x1, 0, "old ran\n"},
      // A word more than the row takes is refused before the handler runs.
      {{"delete", "1", "2"}, 0x1, -1, "old ERROR: Unknown word 2 of delete! Allowed: delete {id}\n"},
      {{"delete", "1", "2"}, TaskRight, -1, "old ERROR: Insufficient privilege!\n"},
      {{"query", "a", "b", "c"}, 0, 0, "old ran\n"},
      {{"query"}, 0, 0, "old ran\n"},
      {{"task"}, TaskRight, -1, "old "},
  };
  // Each case starts with "old " in the buffer: an unknown command replaces it, while a refusal
  // for rights or extra words is appended. The privilege error for "delete 1 2" under TaskRight
  // shows that rights are tested before the number of words.
  for (const auto& c : cases) {
    auto context = std::make_unique<CliContext>();
    char buffer[256] = "old ";
    CliOutput out(buffer, sizeof buffer);
    context->output = &out;
    context->rights = c.rights;
    for (const std::string& w : c.words) std::strcpy(context->argv[context->argc++], w.c_str());
    EXPECT_EQ(DispatchCliCommand(context.get(), table), c.result);
    EXPECT_STREQ(buffer, c.text);
  }
}

}  // namespace

}  // namespace zb
