// Routing of request paths: file kinds, id suffixes, and the containment of static files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "server/core/http/file_kind.h"
#include "server/core/web/web_gui_handler.h"
#include "tests/support/temp_folder.h"

namespace zb {

namespace {

TEST(GetFileKind, ByExactExtension) {
  struct Case {
    const char* name;
    int kind;
  } cases[] = {
      {"index.htm", 0}, {"page.xml", 1}, {"a.gif", 2}, {"a.png", 3}, {"en_arrman.xsl", 4},
      {"favicon.ico", 5}, {"a.bmp", 6}, {"a.jpg", 7}, {"nvlzb.log", 8}, {"applet.jar", 9},
      {"x.js", 10}, {"applet.class", 11}, {"nvlrec_1.rec", 12}, {"meta.dump", 13},
      {"archive.tar.gz", 14}, {"a.b.xsl", 4}, {"name.", 14}, {"noext", 14}, {"", 14},
      {"STYLE.XSL", 14}, {"a.HTM", 14}, {"a.html", 14}, {"logo.jpeg", 14}, {"global.cgi", 14},
      {"dir.xsl/file", 14},
  };
  for (const Case& c : cases) EXPECT_EQ(GetFileKind(c.name), c.kind) << c.name;
}

TEST(ParseIdSuffix, HexadecimalAfterTheLastUnderscore) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {
      {"disk_1f", 31}, {"arr_A", 10}, {"con_0", 0}, {"disk", -1}, {"arr_1_ff", 255},
      {"x_", -1}, {"_10", 16}, {"", -1}, {"abc", -1}, {"1x", -1}, {"controller_", -1}, {"bus_7", 7}, {"arr_ffffffff", -1}, {"disk_100000000", -1},
      {"disk_-1", -1}, {"disk_ 1", -1}, {"disk_1g", -1}, {"arr_0000000a", 10},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseIdSuffix(c.text), c.value) << c.text;
}

// Every form field that names a device or a controller goes through ParseIdSuffix: an id of more
// than eight digits is no id at all (-1, which no device and no controller has), never the device
// its low 32 bits would name.
TEST(ParseIdSuffix, EveryFamilyRefusesIdsLongerThanEightDigits) {
  const struct {
    const char* field;  // the form field of a family that carries it
    const char* text;
    int value;
  } cases[] = {
      {"arrays: arr_<id> of delete, rename, stop, verify", "arr_10002", 0x10002},
      {"arrays: arr_<id> of delete, rename, stop, verify", "arr_F00010002", -1},
      {"disk check: check_disk_<id>", "check_disk_109", 0x109},
      {"disk check: check_disk_<id>", "check_disk_100000109", -1},
      {"create, cache, metadata dump: check_<n>=disk_<id>", "disk_100000000", -1},
      {"add disk, transform, recover: devid=arr_<id>", "arr_000000001", -1},
      {"tasks: radio_arrid=arr_<id>", "arr_1ffffffff", -1},
      {"spare pool: disk_<id> field names", "disk_0123456789", -1},
      {"health: devid=disk_<id>", "disk_fffffffff", -1},
      {"firmware: ControlId=con_<n>", "con_100000000", -1},
      {"firmware: ControlId=con_<n>", "con_1", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseIdSuffix(c.text), c.value) << c.field << ": " << c.text;
}

// A web root with xsl/ and images/, files inside and outside, and links that lead out.
class StaticPathTest : public zb::test::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    root = folder.Sub("root");
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((root + "/xsl").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((root + "/xsl/sub").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((root + "/images").c_str(), 0700), 0);
    ASSERT_TRUE(folder.WriteFile("root/xsl/login.xsl", "<xsl/>"));
    ASSERT_TRUE(folder.WriteFile("root/xsl/sub/deep.xsl", "<xsl/>"));
    ASSERT_TRUE(folder.WriteFile("root/xsl/empty.xsl", ""));
    ASSERT_TRUE(folder.WriteFile("root/images/logo.gif", "GIF89a"));
    ASSERT_TRUE(folder.WriteFile("secret.xsl", "secret"));
    ASSERT_EQ(symlink((folder.Path() + "/secret.xsl").c_str(), (root + "/xsl/out.xsl").c_str()), 0);
    ASSERT_EQ(symlink(folder.Path().c_str(), (root + "/xsl/up").c_str()), 0);
    ASSERT_EQ(symlink("login.xsl", (root + "/xsl/alias.xsl").c_str()), 0);
    ASSERT_EQ(mkfifo((root + "/xsl/pipe.xsl").c_str(), 0600), 0);
  }
  std::string root;
};

TEST_F(StaticPathTest, OnlyNonEmptyRegularFilesInsideTheFolder) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"login.xsl", true},
      {"sub/deep.xsl", true},
      {"sub/../login.xsl", true},   // stays inside after resolution
      {"alias.xsl", true},          // a link that stays inside
      {"../secret.xsl", false},
      {"../images/logo.gif", false},  // another static folder is still outside this one
      {"sub/../../secret.xsl", false},
      {"..", false},
      {".", false},
      {"sub", false},               // a folder
      {"empty.xsl", false},         // empty file
      {"pipe.xsl", false},          // not a regular file
      {"missing.xsl", false},
      {"out.xsl", false},           // a link that leads out
      {"up/secret.xsl", false},     // a folder link that leads out
      {"/etc/passwd", false},       // absolute
      {folder.Path() + "/secret.xsl", false},
      {"..\\secret.xsl", false},    // backslash
      {"sub\\deep.xsl", false},
      {std::string("login.xsl\0.gif", 14), false},
      {"", false},
  };
  for (const Case& c : cases) {
    std::string resolved;
    EXPECT_EQ(WebGuiHandler::ResolveStaticFile(root + "/xsl", c.name, &resolved), c.ok) << c.name;
    if (c.ok) {
      EXPECT_NE(resolved.find("/root/xsl/"), std::string::npos) << resolved;
    }
  }
}

TEST_F(StaticPathTest, MissingFolderResolvesNothing) {
  std::string resolved;
  EXPECT_FALSE(WebGuiHandler::ResolveStaticFile(root + "/none", "login.xsl", &resolved));
  EXPECT_TRUE(resolved.empty());
}

}  // namespace

}  // namespace zb
