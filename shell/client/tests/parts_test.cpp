// The console client's command line, default account file and card list.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "shell/client/card_list.h"
#include "shell/client/default_account.h"
#include "shell/client/options.h"
#include "tests/support/temp_folder.h"

namespace zb::shell {
namespace {

// Runs the parser on a writable copy of args; every byte of the copy afterwards goes to *after.
OptionsResult Parse(std::vector<std::string> args, ShellOptions* out, std::vector<std::string>* after = nullptr) {
  // Option parsing starts at argv[1], so the program name has to fill the first place.
  args.insert(args.begin(), "nvlshell");
  // The parser writes into its arguments, so each one gets its own writable, zero-terminated
  // buffer.
  std::vector<std::vector<char>> store;
  for (const std::string& a : args) {
    store.emplace_back(a.begin(), a.end());
    store.back().push_back('\0');
  }
  std::vector<char*> argv;
  for (auto& s : store) argv.push_back(s.data());
  // As in main, a null pointer ends argv and is not counted in argc.
  argv.push_back(nullptr);
  OptionsResult r = ParseShellOptions(static_cast<int>(args.size()), argv.data(), out);
  if (after) {
    after->clear();
    // The explicit length matters: a string built from the pointer alone would stop at the first
    // zero and hide what is left of a partly wiped password.
    for (auto& s : store) after->emplace_back(s.data(), s.size() - 1);  // every byte, zeros included
  }
  return r;
}

// The limits are tested on both sides. Each word gains one blank, so 398 characters become 399 and
// fit, while 399 become 400 and are too long. A user or password of 70 characters is cut to 63
// without an error.
TEST(ShellOptions, CommandLines) {
  struct Case {
    std::vector<std::string> args;
    OptionsResult result;
    std::string user, password, oneShot;
  } cases[] = {
      {{}, OptionsResult::kOk, "", "", ""},
      {{"-u", "RAID", "-p", "nvl"}, OptionsResult::kOk, "RAID", "nvl", ""},
      {{"-uRAID", "-pnvl", "query", "devices"}, OptionsResult::kOk, "RAID", "nvl", "query devices "},
      {{"-u", "RAID", "-p", "nvl", "help"}, OptionsResult::kOk, "RAID", "nvl", "help "},
      {{"-u", std::string(70, 'u'), "-p", std::string(70, 'p')}, OptionsResult::kOk, std::string(63, 'u'),
       std::string(63, 'p'), ""},
      {{"-x"}, OptionsResult::kOptionError, "", "", ""},
      {{"-u"}, OptionsResult::kOptionError, "", "", ""},
      {{"-u", "RAID", "-p"}, OptionsResult::kOptionError, "RAID", "", ""},
      {{"query", "devices"}, OptionsResult::kOk, "", "", "query devices "},  // the default account may serve
      {{"-u", "RAID", "query"}, OptionsResult::kOk, "RAID", "", "query "},
      {{"-h"}, OptionsResult::kHelp, "", "", ""},
      {{"--help"}, OptionsResult::kHelp, "", "", ""},
      {{"-u", "RAID", "--help", "query"}, OptionsResult::kHelp, "RAID", "", "query "},
      {{"-u", "a", "-p", "b", std::string(399, 'q')}, OptionsResult::kCommandTooLong, "a", "b",
       std::string(399, 'q') + " "},
      {{"-u", "a", "-p", "b", std::string(398, 'q')}, OptionsResult::kOk, "a", "b", std::string(398, 'q') + " "},
  };
  for (const Case& c : cases) {
    ShellOptions o;
    EXPECT_EQ(Parse(c.args, &o), c.result) << testing::PrintToString(c.args);
    // For an option error or help only the result is compared, so the other values in those rows
    // are not checked. The too-long row does go on: its joined text must still be there.
    if (c.result == OptionsResult::kOptionError || c.result == OptionsResult::kHelp) continue;
    EXPECT_EQ(o.user, c.user);
    EXPECT_EQ(o.password, c.password);
    EXPECT_EQ(o.oneShot, c.oneShot);
    EXPECT_EQ(o.hasOneShot, !c.oneShot.empty());
  }
}

// Both spellings are needed: in "-p value" the password is an argument of its own, in "-pvalue" it
// shares one with the option letter.
TEST(ShellOptions, PasswordIsWipedFromTheArguments) {
  for (std::vector<std::string> args : {std::vector<std::string>{"-u", "RAID", "-p", "s3cret&pw", "query"},
                                        std::vector<std::string>{"-ps3cret&pw", "-u", "RAID"}}) {
    ShellOptions o;
    std::vector<std::string> after;
    ASSERT_EQ(Parse(args, &o, &after), OptionsResult::kOk);
    // The copy in the options must be whole although the arguments are wiped, which fails if the
    // wipe comes before the copy.
    EXPECT_EQ(o.password, "s3cret&pw");
    for (const std::string& a : after) EXPECT_EQ(a.find("s3cret"), std::string::npos) << a;
  }
}

class AccountTest : public zb::test::TempFolderTest {};

TEST_F(AccountTest, OnlyAPrivateFileIsUsed) {
  // Modes 0600 and 0400 pass; one extra bit for the group or for others (0640, 0604, 0620) is
  // enough for a refusal. The second row covers a comment line, CRLF line ends, a password that
  // itself holds "=", and a repeated user, where the first one wins. A missing password is
  // accepted as empty, but a missing user makes the file invalid.
  struct Case {
    const char* text;
    unsigned mode;
    AccountStatus want;
    const char* user;
    const char* password;
  } cases[] = {
      {"user=RAID\npassword=nvl\n", 0600, AccountStatus::kFound, "RAID", "nvl"},
      {"# mine\r\nuser=admin\r\npassword=a=b&c\r\nuser=other\r\n", 0400, AccountStatus::kFound, "admin", "a=b&c"},
      {"user=RAID\n", 0600, AccountStatus::kFound, "RAID", ""},
      {"user=RAID\npassword=nvl\n", 0640, AccountStatus::kRefused, "", ""},
      {"user=RAID\npassword=nvl\n", 0604, AccountStatus::kRefused, "", ""},
      {"user=RAID\npassword=nvl\n", 0620, AccountStatus::kRefused, "", ""},
      {"password=nvl\n", 0600, AccountStatus::kInvalid, "", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets a file of its own; account0, the first one, is used again for the link below.
    std::string path = folder.Sub("account" + std::to_string(n++));
    ASSERT_TRUE(folder.WriteFile(path, c.text));
    // The mode is set explicitly, because the mode of a newly created file also depends on the
    // umask.
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    DefaultAccount account;
    std::string error;
    EXPECT_EQ(LoadDefaultAccount(path, &account, &error), c.want) << c.text << " mode " << std::oct << c.mode;
    // After a refusal or an invalid file both fields must still be empty, so no half-read account
    // gets out.
    EXPECT_EQ(account.user, c.user);
    EXPECT_EQ(account.password, c.password);
    if (c.want != AccountStatus::kFound) {
      EXPECT_NE(error.find(path), std::string::npos) << error;
    }
  }
  DefaultAccount account;
  std::string error;
  // A missing file has its own status, which lets the shell pass over it silently while it reports
  // refused and invalid ones.
  EXPECT_EQ(LoadDefaultAccount(folder.Sub("missing"), &account, &error), AccountStatus::kMissing);
  // The target was accepted under its own name above, so the refusal can only come from the link.
  ASSERT_EQ(symlink(folder.Sub("account0").c_str(), folder.Sub("link").c_str()), 0);
  EXPECT_EQ(LoadDefaultAccount(folder.Sub("link"), &account, &error), AccountStatus::kRefused);
  EXPECT_EQ(LoadDefaultAccount(folder.Path(), &account, &error), AccountStatus::kRefused);
}

// Of the five entries only the first and the last are complete. The others lack a did, have an
// empty name or have a count that is not a number, and each is dropped without failing the list.
TEST(CardList, ParsedFromTheDriversBlock) {
  zb::client::PageReply page;
  ASSERT_TRUE(page.Parse(
      "<nvl_keepwell_page><Drivers>"
      "<DriverName id2=\"0\" count=\"1\" name=\"nvliop\" id=\"1\" did=\"0\">Enclosure(1): ZB5805A</DriverName>"
      "<DriverName id2=\"1\" count=\"2\" name=\"zbsas\" id=\"2\">no did</DriverName>"
      "<DriverName id2=\"1\" count=\"2\" name=\"\" id=\"2\" did=\"1\">no name</DriverName>"
      "<DriverName id2=\"1\" count=\"x\" name=\"zbsas\" id=\"2\" did=\"1\">bad count</DriverName>"
      "<DriverName id2=\"2\" count=\"2\" name=\"zb&amp;sas\" id=\"2\" did=\"3\" active=\"1\">ZB &lt;5862T&gt;</DriverName>"
      "</Drivers></nvl_keepwell_page>",
      nullptr));
  bool found = false;
  std::vector<CardEntry> cards = ParseCardList(page, &found);
  EXPECT_TRUE(found);
  // Dropped entries leave no gap: the fifth entry becomes position 1, the number SwitchCard takes.
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0].name, "nvliop");
  EXPECT_EQ(cards[0].display, "Enclosure(1): ZB5805A");
  EXPECT_FALSE(cards[0].active);
  EXPECT_EQ(cards[1].name, "zb&sas");
  EXPECT_EQ(cards[1].id, 2);
  EXPECT_EQ(cards[1].did, 3);
  EXPECT_EQ(cards[1].count, 2);
  EXPECT_EQ(cards[1].id2, 2);
  EXPECT_TRUE(cards[1].active);
  // The active card has id 2, which gives "/1/cli.cgi"; with no card active the path is
  // "/0/cli.cgi".
  EXPECT_EQ(CommandPath(cards), "/1/cli.cgi");
  cards[1].active = false;
  EXPECT_EQ(CommandPath(cards), "/0/cli.cgi");
  cards[1].active = true;
  // The first column shows the position in the list, not the id: the card with id 2 is printed as
  // 1.
  EXPECT_EQ(FormatCardList(cards),
            "CARD_ID   \tNAME                               \tACTIVED   \n" + std::string(65, '-') +
                "\n"
                "0         \tEnclosure(1): ZB5805A              \tInactive  \n"
                "1         \tZB <5862T>                         \tActive    \n");

  zb::client::PageReply none;
  ASSERT_TRUE(none.Parse("<nvl_keepwell_page/>", nullptr));
  // found is still true from the first page, so this also proves that the parser resets it.
  // SwitchCard relies on the flag to tell whether an answer carried a list.
  EXPECT_TRUE(ParseCardList(none, &found).empty());
  EXPECT_FALSE(found);
}

}  // namespace
}  // namespace zb::shell
