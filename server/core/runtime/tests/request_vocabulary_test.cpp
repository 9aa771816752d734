/*
 * Checks the fixed vocabularies that turn request texts into numbers and back: page and function
 * names to ids, RAID option texts to parameter values, and status bits to words. Names are looked
 * up in both directions, so a round trip over the whole id range shows that the two directions
 * agree. Lookups match the whole text exactly, and a miss is reported as id 0, an empty name or
 * false, never as a near match. The tests need no set-up, since they only read these tables.
 */
#include "server/core/runtime/request_vocabulary.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace zb {

namespace {

TEST(CgiVocabularyTest, GetCgiIdMatchesWholeTextExactly) {
  struct Case {
    std::string name;
    int id;
  };
  // The last row is ten characters long: "tray.cgi", a NUL and an "x". It gives 0, so the
  // comparison covers the full string length and does not stop at the NUL.
  const Case cases[] = {
      {"tray.cgi", 105}, {"Sendcmd", 99}, {"ChkRfresh", 24}, {"login.cgi", 1},
      {"Auth", 2},       {"arrman.cgi", 25}, {"UpgradevzFirmware", 20}, {"setvz2960", 96},
      // Not in the table: case, blanks, a leading slash, a prefix, nothing.
      {"chkrfresh", 0},  {"", 0}, {"tray.cgi ", 0}, {" tray.cgi", 0}, {"/tray.cgi", 0},
      {"tray", 0},       {"TRAY.CGI", 0}, {std::string("tray.cgi\0x", 10), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetCgiId(&c.name), c.id);
    EXPECT_EQ(GetCgiId(c.name), c.id);
  }
  // The cast picks the pointer overload, which answers a null name with 0, the same as an unknown
  // one.
  EXPECT_EQ(GetCgiId(static_cast<const std::string*>(nullptr)), 0);
}

TEST(CgiVocabularyTest, GetCgiNameCoversEveryIdAndRoundTrips) {
  // These ids lie inside the index but have no name. With the 100 names counted below they make up
  // the 106 ids from 0 to 105.
  const std::set<int> unnamed = {0, 85, 86, 88, 94, 95};
  std::set<std::string> names;
  for (int id = 0; id < kCgiIdCount; ++id) {
    SCOPED_TRACE(id);
    const std::string name = GetCgiName(id);
    if (unnamed.count(id)) {
      EXPECT_TRUE(name.empty());
      continue;
    }
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(GetCgiId(&name), id);
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 100u);  // every name once: names and ids are unique
  EXPECT_EQ(GetCgiName(20), "UpgradevzFirmware");
  EXPECT_EQ(GetCgiName(1), "login.cgi");
}

TEST(CgiVocabularyTest, GetCgiNameOutsideTheIndexIsEmpty) {
  // kCgiIdCount itself is the first id past the end, so the upper bound is exclusive.
  for (int id : {-1, -1000, kCgiIdCount, 4096, 0x7fffffff}) {
    EXPECT_TRUE(GetCgiName(id).empty()) << id;
  }
  BuildCgiNameIndex();  // a repeated build changes nothing
  EXPECT_EQ(GetCgiName(105), "tray.cgi");
}

TEST(RaidParamTest, LookupTable) {
  struct Case {
    std::string text;
    bool found;
    int value;
  };
  // The value is a code and not the number in the text: "RAID 5" gives 3 and "128K" gives 8.
  // "Write Through" gives 0, so only the returned bool tells a valid 0 from a miss.
  const Case cases[] = {
      {"RAID 5", true, 3},          {"Keep Old Data", true, 128}, {"128K", true, 8},
      {"JBOD(Volume)", true, 7},    {"RAID 5/0", true, 10},       {"16K", true, 5},
      {"2048K", true, 12},          {"Scrub(build parity)", true, 4},
      {"Write Through", true, 0},   {"Create and duplicate", true, 1},
      {"raid 5", false, 0},         {"RAID 5 ", false, 0},        {"", false, 0},
      {"4096K", false, 0},          {"RAID5", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int value = -77;
    EXPECT_EQ(LookupRaidParam(&c.text, &value), c.found);
    EXPECT_EQ(value, c.found ? c.value : -77);  // untouched when not found
  }
  int value = 5;
  EXPECT_FALSE(LookupRaidParam(nullptr, &value));
  const std::string text = "RAID 0";
  EXPECT_FALSE(LookupRaidParam(&text, nullptr));
}

TEST(StatusWordsTest, WordsInTableOrder) {
  struct Case {
    int flags;
    std::vector<std::string> words;
  };
  // Each known bit adds one word: 0x141 is 0x100 + 0x40 + 0x01 and gives three, while 0x4000 has
  // no word and adds nothing. The order is not that of the bits: "spare", which 0x20 alone gives,
  // comes after all three words of 0x141, whose bits lie on both sides of it.
  const Case cases[] = {
      {0x141, {"needbuild", "verify", "legacy"}},
      {0x3030, {"broken", "spare", "unknown", "badsector"}},
      {0x4000, {}},
      {0, {}},
      {0xC04, {"hd601", "trans", "needtrans"}},
      {-1, {"hd601", "disable", "trans", "needtrans", "broken", "init", "uninit", "build",
            "needbuild", "verify", "legacy", "spare", "unknown", "badsector"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    std::vector<std::string> words;
    GetStatusWords(c.flags, &words);
    EXPECT_EQ(words, c.words);
  }
  // Appends to what the caller already holds.
  std::vector<std::string> words = {"x"};
  GetStatusWords(0x20, &words);
  EXPECT_EQ(words, (std::vector<std::string>{"x", "spare"}));
  // A null list is accepted and nothing is written.
  GetStatusWords(0x20, nullptr);
}

TEST(RequestVocabulary, IdsTheFrontTestsNameTheirPages) {
  // The constants are compared with the table through GetCgiId, so renumbering one without the
  // other fails here.
  const struct {
    int id;
    const char* name;
  } cases[] = {{kCgiLogin, "login.cgi"},          {kFuncAuth, "Auth"},
               {kFuncLogout, "Logout"},           {kCgiGlobal, "global.cgi"},
               {kCgiAjaxGetEvent, "ajaxgetevent.cgi"}, {kCgiSendDiagMail, "senddiagmail.cgi"},
               {kCgiTray, "tray.cgi"}};
  for (const auto& c : cases) EXPECT_EQ(GetCgiId(std::string(c.name)), c.id) << c.name;
}

}  // namespace

}  // namespace zb
