// The script file loader and the property-name format.
#include "bayctl/conf/script_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "bayctl/conf/file_check.h"
#include "bayctl/conf/name_format.h"
#include "tests/support/temp_folder.h"

namespace bayctl {
namespace {

ScriptFile Load(const std::string& text) {
  ScriptFile f;
  LoadError e;
  EXPECT_TRUE(LoadScriptText(text, &f, &e)) << text << " line " << e.line << ": " << e.reason;
  return f;
}

bool Fails(const std::string& text) {
  ScriptFile f;
  LoadError e;
  return !LoadScriptText(text, &f, &e);
}

TEST(ScriptFile, DirectivesPropertiesAndAttributes) {
  const ScriptFile f = Load(
      "# comment line\n"
      ".init x = 1\r\n"
      ".init x = 2\n"
      ".getprop g = 1\n"
      ".reset-interval 30\n"
      ".reset r = 1\n"
      ".exit e = 1\n"
      ".apply a = $f\n"
      ".prop Fan %d\n"
      "\tloop=3\n"
      "  namearg=$i + 1\n"
      "read=@r[$i]\n"
      "\n"
      "   \t \n"
      ".prop Mode\n"
      "type=1\n"
      "low=5\n"
      "high=3\n"
      "string=x;y;z\n"
      "write=m = $v\n"
      ".prop Faults\n"
      "index=9\n"
      "type=2\n"
      "string=a;;c;\n"
      ".prop Next\n");
  EXPECT_EQ(*f.Script(Directive::Init), "x = 1");
  EXPECT_EQ(*f.Script(Directive::GetProp), "g = 1");
  EXPECT_EQ(*f.Script(Directive::ResetInterval), "30");
  EXPECT_EQ(*f.Script(Directive::Reset), "r = 1");
  EXPECT_EQ(*f.Script(Directive::Exit), "e = 1");
  EXPECT_EQ(*f.Script(Directive::Apply), "a = $f");
  ASSERT_EQ(f.properties.size(), 4u);
  const PropertyDefinition& fan = f.properties[0];
  EXPECT_EQ(fan.index, 0);
  EXPECT_EQ(fan.name_format, "Fan %d");
  EXPECT_EQ(*fan.loop, "3");
  EXPECT_EQ(*fan.namearg, "$i + 1");
  EXPECT_EQ(*fan.read, "@r[$i]");
  EXPECT_FALSE(fan.write);
  EXPECT_EQ(fan.low, 0);
  EXPECT_EQ(fan.high, 1);
  const PropertyDefinition& mode = f.properties[1];
  EXPECT_EQ(mode.index, 1);
  EXPECT_EQ(mode.type, 1);
  EXPECT_EQ(mode.low, 1);  // low= keeps only 0 or 1
  EXPECT_EQ(mode.high, 3);
  ASSERT_EQ(mode.value_names.size(), 3u);
  EXPECT_EQ(*mode.value_names[2], "z");
  const PropertyDefinition& faults = f.properties[2];
  EXPECT_EQ(faults.index, 9);
  EXPECT_EQ(faults.low, 0);
  EXPECT_EQ(faults.high, 31);
  ASSERT_EQ(faults.value_names.size(), 3u);  // "a", "", "c": a ';' at the end adds none
  EXPECT_EQ(*faults.value_names[1], "");
  EXPECT_EQ(f.properties[3].index, 10);
}

TEST(ScriptFile, ContinuationLinesAndLongLines) {
  const ScriptFile f = Load(
      ".prop Joined\n"
      "read=1 + \\ignored after the backslash\n"
      "2 + \\\n"
      "3\n");
  EXPECT_EQ(*f.properties[0].read, "1 + 2 + 3");

  // A line of 3000 characters is read in pieces: the second piece is a line of its own.
  const std::string longRead = "read=" + std::string(2042, '1');  // 2047 characters
  const ScriptFile g = Load(".prop P\n" + longRead + "\n");
  EXPECT_EQ(g.properties[0].read->size(), 2042u);
  EXPECT_TRUE(Fails(".prop P\nread=" + std::string(2100, '1') + "\n"));  // the rest is no attribute
  EXPECT_FALSE(Fails(".prop P\nread=" + std::string(2042, '1') + "loop=2\n"));
  // A comment is skipped whole and does not continue with a backslash.
  const ScriptFile h = Load("# a comment \\\n.prop Q\n");
  EXPECT_EQ(h.properties.size(), 1u);
  // Joined text keeps within the buffer; once it is full, the next lines are lines of their own.
  std::string many = ".prop R\nread=1";
  for (int i = 0; i < 1020; ++i) many += "\\\n+1";  // "+1" 1020 times: 2046 characters
  const ScriptFile k = Load(many + "\n");
  std::string joined = "1";
  for (int i = 0; i < 1020; ++i) joined += "+1";
  EXPECT_EQ(*k.properties[0].read, joined);
  ScriptFile over;
  LoadError e;
  EXPECT_FALSE(LoadScriptText(many + "\\\n+1\\\n+1\n", &over, &e));  // a cut-off piece is an unknown attribute
}

TEST(ScriptFile, MalformedFiles) {
  const char* bad[] = {
      "loop=3\n",                                  // attribute before the first .prop
      ".prop A\nvalue=3\n",                        // unknown attribute
      ".prop A\n.init\n",                          // a directive without its blank is no directive
      ".prop A\nlow=0\nhigh=100\nstring=a\n",      // 101 values
      ".prop A\nhigh=-1\nstring=a\n",           // no value at all
      ".prop A\nstring=a;b;c\n",                   // two values, three names
      ".prop A\ntype=2\nstring=" "0;1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;23;24;25;26;27;28;29;30;31;32\n",
      ".prop A\ntype=1\nhigh=256\n",               // a choice of 257 values
      ".prop A\ntype=1\nhigh=2147483647\n.prop B\n",
  };
  for (const char* text : bad) EXPECT_TRUE(Fails(text)) << text;
  EXPECT_FALSE(Fails(".prop A\ntype=1\nhigh=255\n"));
  EXPECT_FALSE(Fails(".prop T\nread=" + std::string(31, 'n') + " = 1\n")) << "31 characters are a name";
  EXPECT_FALSE(Fails(".prop A\nhigh=99\nstring=a\n"));
  EXPECT_FALSE(Fails("# only comments\n#\n"));
  EXPECT_FALSE(Fails(""));
}

// Every script is parsed at load: a syntax error names its file, line and column, says why and
// quotes the text it stands at; names read before any assignment are a run-time matter.
TEST(ScriptFile, ScriptsThatDoNotParseFailTheLoadWithTheirPlace) {
  std::string many = ".init ";
  for (int i = 0; i < 33; ++i) many += (i ? ", v" : "v") + std::to_string(i) + " = 1";
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {".prop Temp\nread=(@st[18] << 24\n", "enc.conf:2:20: missing ')' in read= of .prop Temp"},
      {".prop Temp\nread=@st[18],\n", "enc.conf:2:14: unexpected end of the script in read= of .prop Temp"},
      {".prop Temp\n\tread=foo(3)\n", "enc.conf:2:7: unknown function 'foo' in read= of .prop Temp near \"foo(3)\""},
      {".init ctl = 0,, addr = 0\n",
       "enc.conf:1:15: expected a number, a name or '(' in .init near \", addr = 0\""},
      {"# head\n.prop Sum\nread=1 + \\\n2 + * 3\n",
       "enc.conf:4:5: expected a number, a name or '(' in read= of .prop Sum near \"* 3\""},
      {".prop Fan\nread=1\nwrite=$v > 9 ? 1/0 : @q = {1\n",
       "enc.conf:3:29: missing '}' in write= of .prop Fan"},
      {".reset-interval 3 3\n", "enc.conf:1:19: unexpected text after the expression in .reset-interval near \"3\""},
      {".prop Temp\n  colour=red\n", "enc.conf:2:3: unknown attribute 'colour' near \"colour=red\""},
      {".prop Temp\nread=1 /* open\n", "enc.conf:2:8: unexpected character or unterminated comment in read= of .prop Temp near \"/* open\""},
      {many + "\n", "enc.conf:1:285: more than 32 variable names in .init near \"v32 = 1\""},
      // A name of 32 characters or more is named as such, whatever its kind.
      {".prop T\nread=" + std::string(32, 'n') + " = 1\n",
       "enc.conf:2:6: name longer than 31 characters in read= of .prop T near \"" + std::string(24, 'n') + "\""},
      {".init $" + std::string(31, 'v') + " = 1\n",
       "enc.conf:1:7: name longer than 31 characters in .init near \"$" + std::string(23, 'v') + "\""},
      {".prop T\nread=@" + std::string(40, 'a') + "[0]\n",
       "enc.conf:2:6: name longer than 31 characters in read= of .prop T near \"@" + std::string(23, 'a') + "\""},
  };
  for (const auto& c : cases) {
    ScriptFile f;
    LoadError e;
    ASSERT_FALSE(LoadScriptText(c.text, &f, &e)) << c.text;
    EXPECT_EQ(FormatLoadError("enc.conf", e), c.message) << c.text;
  }
  // Reading a name nothing assigned yet fails when the script runs, not at load.
  EXPECT_FALSE(Fails(".prop T\nread=y + 1\n"));
}

// The check a file gets before it is installed: the shipped samples pass, an edited one names its
// error, a missing file is its own outcome.
TEST(ScriptFile, FileCheckBeforeInstalling) {
  const std::string samples = std::string(ZB_SOURCE_DIR) + "/bayctl/samples/";
  std::string report;
  EXPECT_EQ(CheckScriptFilePath(samples + "bayctl.conf", &report), 0);
  EXPECT_EQ(report, samples + "bayctl.conf: OK, 12 properties, 26 scripts");
  EXPECT_EQ(CheckScriptFilePath(samples + "backplane-board.conf", &report), 0) << report;

  zb::test::TempFolder dir;
  const std::string broken = dir.Sub("broken.conf");
  std::ofstream(broken, std::ios::binary) << ".prop Temp\n\tread=max(@st[18], 0)\n";
  EXPECT_EQ(CheckScriptFilePath(broken, &report), 1);
  EXPECT_EQ(report, broken + ":2:7: unknown function 'max' in read= of .prop Temp near \"max(@st[18], 0)\"");
  EXPECT_EQ(CheckScriptFilePath(dir.Sub("absent.conf"), &report), 2);
  EXPECT_EQ(report.rfind(dir.Sub("absent.conf") + ": cannot be opened", 0), 0u) << report;
  // A file that loads but holds nothing would leave the enclosure without a property: refused.
  for (const char* text : {"", "\n\n", "   \n\t\n", "# only a comment\n"}) {
    const std::string empty = dir.Sub("empty.conf");
    std::ofstream(empty, std::ios::binary | std::ios::trunc) << text;
    EXPECT_EQ(CheckScriptFilePath(empty, &report), 1) << "\"" << text << "\"";
    EXPECT_EQ(report, empty + ": no property and no script: not an enclosure script file");
  }
}

// Only indexes 0 to 255 can be addressed: an index= outside them, or a following property whose
// counted-on index passes 255, is refused at its line.
TEST(ScriptFile, PropertyIndexesStayWithinOneByte) {
  const struct {
    std::string text;
    const char* message;  // null: loads
  } cases[] = {
      {".prop A\nindex=300\n", "enc.conf:2:1: index= must be from 0 to 255"},
      {".prop A\nindex=256\n", "enc.conf:2:1: index= must be from 0 to 255"},
      {".prop A\nindex=-1\n", "enc.conf:2:1: index= must be from 0 to 255"},
      {".prop A\nindex=4294967296\n", "enc.conf:2:1: index= must be from 0 to 255"},
      {".prop A\nindex=255\n.prop B\n", "enc.conf:3:1: the index of .prop B would be 256 (one more than the last): give it an index= from 0 to 255"},
      {".prop A\nindex=255\n.prop B\nindex=3\n", nullptr},
      {".prop A\nindex=0\n", nullptr},
      {".prop A\nindex=254\n.prop B\n", nullptr},
  };
  for (const auto& c : cases) {
    ScriptFile f;
    LoadError e;
    const bool loaded = LoadScriptText(c.text, &f, &e);
    EXPECT_EQ(loaded, c.message == nullptr) << c.text;
    if (!loaded && c.message != nullptr) {
      EXPECT_EQ(FormatLoadError("enc.conf", e), c.message) << c.text;
    }
  }
}

// Only a regular file is checked: a folder, a device or a pipe is refused as unreadable (status 2),
// never reported as a fine file, and a pipe with no writer does not hold the check.
TEST(ScriptFile, FileCheckRefusesWhatIsNoRegularFile) {
  zb::test::TempFolder dir;
  const std::string pipe = dir.Sub("pipe.conf");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string link = dir.Sub("link.conf");
  ASSERT_EQ(::symlink(dir.Path().c_str(), link.c_str()), 0);
  for (const std::string& path : {dir.Path(), std::string("/dev/null"), pipe, link}) {
    std::string report;
    EXPECT_EQ(CheckScriptFilePath(path, &report), 2) << path;
    EXPECT_EQ(report, path + ": cannot be checked: not a regular file") << path;
  }
  const std::string file = dir.Sub("fine.conf");
  std::ofstream(file, std::ios::binary) << ".prop A\nread=1\n";
  const std::string fileLink = dir.Sub("file-link.conf");
  ASSERT_EQ(::symlink(file.c_str(), fileLink.c_str()), 0);
  std::string report;
  EXPECT_EQ(CheckScriptFilePath(fileLink, &report), 0) << report;
}

TEST(ScriptFile, NumbersAsTheFileWritesThem) {
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {{"12", 12}, {"  -7x", -7}, {"+3", 3}, {"abc", 0}, {"", 0}, {"99999999999", INT32_MAX},
               {"-99999999999", INT32_MIN}, {"0x10", 0}};
  for (const auto& c : cases) EXPECT_EQ(ParseFileNumber(c.text), c.value) << c.text;
}

TEST(NameFormat, OneIntegerConversionRestLiteral) {
  const struct {
    const char* format;
    int32_t number;
    const char* name;
  } cases[] = {
      {"Fan %d", 3, "Fan 3"},
      {"Fan %02d Speed", 7, "Fan 07 Speed"},
      {"Slot %x", 255, "Slot ff"},
      {"Rail %ld", -2, "Rail -2"},
      {"100%% %d", 5, "100% 5"},
      {"%d %d", 1, "1 %d"},
      {"%s and %n %d", 4, "%s and %n 4"},
      {"%*d", 4, "%*d"},
      {"%123d", 4, "%123d"},
      {"%", 4, "%"},
      {"No conversion", 4, "No conversion"},
      {"A very long property name that is cut %d", 9, "A very long property name that "},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatPropertyName(c.format, c.number, 31), c.name) << c.format;
}

}  // namespace
}  // namespace bayctl
