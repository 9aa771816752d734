// Choosing the enclosure script from the settings page: the listed candidates with the current one
// marked, and the choice copied over bayctl.conf or refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "server/pages/settings/script_selection.h"
#include "server/pages/settings/tests/settings_fixture.h"

namespace zb {

namespace {

// Initialising this constant makes the call during static initialisation, ahead of the tests,
// because the inherited SetUp asks FolderEnvironment for its folder. The value itself is not read.
const bool registered = model_test::RegisterFolderEnvironment();

using namespace settings_test;

std::string In(const std::string& name) { return zb::platform::JoinPath(zb::platform::ProgramDir(), name); }

// Each test starts from the same three files in the program folder. bayctl.conf shares its first
// two lines with a.conf and differs from b.conf at the first line, so a.conf counts as the current
// script until a test rewrites bayctl.conf.
class ScriptSelectionTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    Put("bayctl.conf", "# Board A\n.init a = 1\n.prop X\n");
    Put("a.conf", "# Board A\n.init a = 1\n.prop Y differs from the third line on\n");
    Put("b.conf", "# Board B\n.init b = 2\n");
  }
  void TearDown() override {
    // Results are ignored here, so a file that is already gone does not fail the test.
    for (const char* n : {"bayctl.conf", "a.conf", "b.conf"}) std::remove(In(n).c_str());
    SettingsTest::TearDown();
  }
  // Returns void because ASSERT_TRUE needs a plain return. A failed write ends Put but not the
  // test that called it.
  static void Put(const char* name, const std::string& text) { ASSERT_TRUE(zb::platform::WriteFileAtomic(In(name), text)); }
  static std::string Get(const char* name) {
    std::string text;
    zb::platform::ReadFile(In(name), text);
    return text;
  }
  // "description|filepath|flag" of every listed file, sorted by description.
  static std::vector<std::string> Listed(const PageDocument* doc) {
    std::vector<std::string> out;
    const tinyxml2::XMLElement* safte = Setting(doc)->FirstChildElement("SAFTE");
    // A page without SAFTE gives an empty list. Each file element must hold all three children
    // with text, since they are read without a null check.
    for (auto* f = safte ? safte->FirstChildElement("file") : nullptr; f; f = f->NextSiblingElement("file")) {
      out.push_back(std::string(f->FirstChildElement("description")->GetText()) + "|" +
                    f->FirstChildElement("filepath")->GetText() + "|" + f->FirstChildElement("flag")->GetText());
    }
    // Sorting keeps the expected lists independent of the order in which the page names the files.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(ScriptSelectionTest, ComparesTheFirstTwoLines) {
  // The third lines differ, yet the result is 1 for a match. A difference within the first two
  // lines gives 0, and a file that cannot be found gives -1.
  EXPECT_EQ(CompareScriptHeads(In("bayctl.conf"), In("a.conf")), 1);
  EXPECT_EQ(CompareScriptHeads(In("bayctl.conf"), In("b.conf")), 0);
  EXPECT_EQ(CompareScriptHeads(In("bayctl.conf"), In("missing.conf")), -1);
}

TEST_F(ScriptSelectionTest, ListsCandidatesAndMarksTheCurrentOne) {
  EXPECT_EQ(Listed(Manage({}).get()), (std::vector<std::string>{"a.conf|a.conf|1", "b.conf|b.conf|0"}));
  // This head matches neither candidate, so both flags drop to 0 and an extra N/A entry carries
  // the 1.
  Put("bayctl.conf", "# Board C\n");
  EXPECT_EQ(Listed(Manage({}).get()),
            (std::vector<std::string>{"a.conf|a.conf|0", "b.conf|b.conf|0", "no config file  |N/A|1"}));
}

TEST_F(ScriptSelectionTest, ChoiceIsCopiedOrRefused) {
  const std::string before = Get("bayctl.conf");
  // A null message marks the row sent with MailRight alone. Its b.conf is accepted below under
  // full rights, so only the rights explain that refusal.
  struct Case {
    Params params;
    const char* message;
  } refused[] = {
      {{{"func", "SetSAFTE"}, {"saftefile", "N/A"}}, "error: No i2c config file is changed.\n"},
      {{{"func", "SetSAFTE"}, {"saftefile", "../b.conf"}}, "error: Parameter error.\n"},
      {{{"func", "SetSAFTE"}, {"saftefile", "..\\b.conf"}}, "error: Parameter error.\n"},
      {{{"func", "SetSAFTE"}, {"saftefile", "c.conf"}}, "error: Parameter error.\n"},
      {{{"func", "SetSAFTE"}, {"saftefile", "bayctl.conf"}}, "error: Parameter error.\n"},
      {{{"func", "SetSAFTE"}}, "error: Parameter error.\n"},
      {{{"func", "SetSAFTE"}, {"saftefile", "b.conf"}}, nullptr},  // no device right
  };
  for (const Case& c : refused) {
    Doc doc = Manage(c.params, c.message == nullptr ? MailRight : kAll);
    if (c.message != nullptr) {
      EXPECT_EQ(Messages(doc.get()), c.message);
    } else {
      EXPECT_EQ(Messages(doc.get()), "error: Insufficient privilege!\n");
    }
    // Checked after every row, so a refusal that still touched the file is pinned to its request.
    EXPECT_EQ(Get("bayctl.conf"), before);
  }
  Doc doc = Manage({{"func", "SetSAFTE"}, {"saftefile", "b.conf"}});
  EXPECT_EQ(Messages(doc.get()), "info: Change config file successfully! You should restart the server!.\n");
  EXPECT_EQ(Get("bayctl.conf"), Get("b.conf"));
  // The copied head now equals that of b.conf, so the mark moves there from a.conf.
  EXPECT_EQ(Listed(Manage({}).get()), (std::vector<std::string>{"a.conf|a.conf|0", "b.conf|b.conf|1"}));
}

}  // namespace

}  // namespace zb
