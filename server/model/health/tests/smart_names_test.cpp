// Attribute names: smart.def sections, patterns and attribute lines, the built-in table and the
// fallback, with real files in a temporary folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "server/model/health/smart_names.h"
#include "tests/support/temp_folder.h"

namespace zb {

namespace {

// The size is passed on to the lookup and must not exceed the 128 bytes of the local buffer. The
// preset text would show up in a comparison if a lookup reported success without writing a name.
std::string Name(SmartDefinitionFile& file, const char* model, const char* firmware, uint8_t id, int size = 128) {
  char buffer[128] = "untouched";
  if (!file.GetAttributeName(model, firmware, id, buffer, size)) return "<none>";
  return buffer;
}

class SmartNamesTest : public ::testing::Test {
 protected:
  void Write(const std::string& text) {
    // Binary mode keeps the "\r\n" line ends as written. The stream closes on return, so the file
    // is complete before the next lookup.
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << text;
  }
  // Must stay declared before path_, whose initializer asks it for the folder's path.
  zb::test::TempFolder folder_;
  std::string path_ = folder_.Path() + "/smart.def";
};

TEST(SmartPatternTest, MatchingRules) {
  struct Case {
    const char* text;
    const char* pattern;
    bool matches;
  };
  // A text that ends before its pattern still matches ("XY" against "XY12", and the empty text
  // too), while one that runs on past it does not ("XY123"), unless the pattern has reached a "*".
  const Case cases[] = {
      {"XY12", "XY12", true}, {"XY", "XY12", true},   {"XY1", "XY12", true}, {"XY123", "XY12", false},
      {"XYZ9", "XY*", true},  {"AB", "XY*", false},   {"", "XY12", true},   {"anything", "*", true},
      {"XZ", "XY", false},    {"AB 100", "AB 100", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SmartModelPattern::PatternMatches(c.text, c.pattern), c.matches) << c.text << " / " << c.pattern;
  }
  // A blank or empty part becomes "*" and so matches every device.
  const SmartModelPattern empty(" ", "");
  EXPECT_EQ(empty.model, "*");
  EXPECT_EQ(empty.firmware, "*");
}

TEST(SmartSectionTest, SectionLinesAndAttributeLines) {
  EXPECT_TRUE(IsSectionLine("  [ (XY*,) ]  "));
  EXPECT_FALSE(IsSectionLine("(XY*) ]"));
  // Five pieces give three patterns: the empty group and the text outside parentheses are skipped.
  // A missing or empty firmware becomes "*", and the blanks around FW1 are trimmed.
  const SmartDefinitionSection s("[(XY*,) () (AB 100) junk (CD, FW1 )]");
  ASSERT_EQ(s.patterns.size(), 3u);
  EXPECT_EQ(s.patterns[0].model, "XY*");
  EXPECT_EQ(s.patterns[0].firmware, "*");
  EXPECT_EQ(s.patterns[1].model, "AB 100");
  EXPECT_EQ(s.patterns[2].firmware, "FW1");
  EXPECT_TRUE(s.MatchesDevice("XY9000", "ANY"));
  EXPECT_TRUE(s.MatchesDevice("AB 100", "2.0"));
  EXPECT_FALSE(s.MatchesDevice("AB 1000", "2.0"));
  // Empty texts match any pattern, so this fails only because the section has no pattern at all.
  EXPECT_FALSE(SmartDefinitionSection("[no groups]").MatchesDevice("", ""));

  SmartDefinitionSection a("[(*)]");
  struct Line {
    const char* text;
    bool taken;
  };
  // The id is one or two hex digits followed by a blank; "C" is read as 0x0C.
  for (const Line& l : {Line{"c2 Drive Temperature", true}, Line{"C Calibration", true}, Line{"1c2 Too long", false},
                        Line{"zz Not hex", false}, Line{"NoBlank", false}}) {
    EXPECT_EQ(a.ParseAttributeLine(l.text), l.taken) << l.text;
  }
  char buffer[128];
  ASSERT_TRUE(a.GetAttributeName(0xC2, buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "Drive Temperature");
  ASSERT_TRUE(a.GetAttributeName(0x0C, buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "Calibration");
  // The refused line "1c2 Too long" must not leave a name under its first two digits.
  EXPECT_FALSE(a.GetAttributeName(0x1C, buffer, sizeof buffer));
  // A later line for the same id replaces the earlier name. The size of 8 below includes the
  // terminating zero.
  a.ParseAttributeLine("C2   Airflow  Temp  ");
  ASSERT_TRUE(a.GetAttributeName(0xC2, buffer, 8));
  EXPECT_STREQ(buffer, "Airflow");  // 7 characters of "Airflow  Temp"
}

TEST_F(SmartNamesTest, FileSectionsInOrderAndLateLoading) {
  SmartDefinitionFile file(path_);
  // The failed load must not count as the one load, or the file written next would never be read.
  EXPECT_EQ(Name(file, "XY100", "1", 9), "<none>");  // no file yet
  // The first line belongs to no section and is dropped, so 9 gets its name from the last section.
  // Both line ends occur, and no "\r" may remain in a name. XY100 matches both sections; for c2
  // the first one in the file wins.
  Write("09 Before any section\r\n"
        "[(XY*,) (AB 100)]\r\n"
        "c2 Drive Temperature\r\n"
        "[(XY1*)]\n"
        "09 Hours Powered\n"
        "c2 Second Temperature\n");
  // Once the file is in place, the next lookup loads it.
  EXPECT_EQ(Name(file, "XY100", "1", 0xC2), "Drive Temperature");
  EXPECT_EQ(Name(file, "XY100", "1", 9), "Hours Powered");  // only the second section names 9
  EXPECT_EQ(Name(file, "AB 100", "7", 0xC2), "Drive Temperature");
  EXPECT_EQ(Name(file, "ZZ", "7", 0xC2), "<none>");
  EXPECT_EQ(Name(file, "", "", 0xC2), "Drive Temperature");  // empty texts match every pattern
  // Loaded once: later changes wait for a restart.
  Write("[(*)]\nc2 Changed\n");
  // The new section matches every model, so a second read would answer "Changed".
  EXPECT_EQ(Name(file, "ZZ", "7", 0xC2), "<none>");
}

TEST(SmartBuiltinTest, BuiltinNamesAndFallback) {
  struct Case {
    uint8_t id;
    const char* name;
  };
  // Ids 0, 229 and 255 have no built-in name and take the fallback text.
  for (const Case& c : {Case{5, "Reallocated Sector Ct"}, Case{194, "Temperature Celsius"},
                        Case{231, "Temperature Celsius"}, Case{250, "Read Error Retry Rate"},
                        Case{0, "Unknown Attribute"}, Case{229, "Unknown Attribute"}, Case{255, "Unknown Attribute"}}) {
    char buffer[128];
    // The result is true for the fallback as well, unlike a SmartDefinitionFile lookup, which
    // returns false when it finds no name.
    EXPECT_TRUE(GetSmartAttributeName("NO-SUCH-MODEL", "X", c.id, buffer, sizeof buffer));
    EXPECT_STREQ(buffer, c.name) << int(c.id);
  }
  char small[8];
  // Null model and firmware are accepted; 8 bytes hold 7 characters and the terminating zero.
  GetSmartAttributeName(nullptr, nullptr, 193, small, sizeof small);
  EXPECT_STREQ(small, "Emergen");
}

}  // namespace

namespace {

TEST(SmartSampleTest, ShippedSampleNamesTheSimulatedDisks) {
  SmartDefinitionFile file(std::string(ZB_SOURCE_DIR) + "/server/model/health/samples/smart.def");
  EXPECT_EQ(Name(file, "ZB-HD1000S", "ZS01", 0xBE), "Airflow Temperature Cel");
  // 0xE7 is 231, which the built-in table calls "Temperature Celsius"; the file's section gives
  // this model its own meaning.
  EXPECT_EQ(Name(file, "ZB-SSD480", "ZS01", 0xE7), "SSD Life Left");
  // The file object does not fall back to the built-in table itself, so an id without a matching
  // section has no name here.
  EXPECT_EQ(Name(file, "ZB-HD1000S", "ZS01", 0xE7), "<none>");  // the SSD section does not apply
  EXPECT_EQ(Name(file, "OTHER", "1", 0xBE), "<none>");
}

}  // namespace

}  // namespace zb
