// A GET only reads, over the whole surface: every page of the request vocabulary is fetched by GET
// from a logged-in session, as an image of another site would fetch it, carrying every field name
// that any stylesheet's form posts with a plausible value, once without a func and once with each
// func of the vocabulary and of the stylesheets. The simulated machine, the files of the system
// folder (settings, users, tasks, the event log) and the simulator's state stay as they were, and the
// session still works afterwards.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "server/core/runtime/request_vocabulary.h"
#include "tests/support/http_client.h"
#include "tests/support/page_text.h"
#include "tests/support/temp_folder.h"
#include "tests/support/zbnode_machine.h"

namespace {

using zb::test::HttpResponse;
using zb::test::RepoPath;

// The stylesheets of the web root (every generation).
std::vector<std::string> Stylesheets() {
  std::vector<std::string> texts;
  const std::string dir = RepoPath("webguiroot/xsl");
  DIR* folder = ::opendir(dir.c_str());
  if (folder == nullptr) return texts;
  while (dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".xsl") != 0) continue;
    std::string text;
    if (zb::test::ReadWholeFileText(dir + "/" + name, &text)) texts.push_back(text);
  }
  ::closedir(folder);
  return texts;
}

// The literal values a stylesheet gives the parameter or variable `var` ("select="'X'"").
std::set<std::string> LiteralsOf(const std::vector<std::string>& sheets, const std::string& var) {
  std::set<std::string> values;
  const std::regex literal("<xsl:(?:with-param|variable|param) name=\"" + var + "\" select=\"'([^']*)'\"");
  for (const std::string& sheet : sheets) {
    for (std::sregex_iterator it(sheet.begin(), sheet.end(), literal), end; it != end; ++it) values.insert((*it)[1]);
  }
  return values;
}

// Every field name a form of the stylesheets posts. A name built from a variable ("{$prefix}day")
// takes each literal value the sheets give that variable; one built from another expression
// ("check_{position() - 1}") takes 0 and 1 in its place.
std::set<std::string> FormFieldNames(const std::vector<std::string>& sheets) {
  std::set<std::string> names;
  const std::regex field("<(?:input|select|textarea|button)\\b[^>]*\\bname=\"([^\"]+)\"");
  const std::regex fromVariable("^\\{\\$([A-Za-z0-9_-]+)\\}(.*)$");
  const std::regex expression("\\{[^}]*\\}");
  for (const std::string& sheet : sheets) {
    for (std::sregex_iterator it(sheet.begin(), sheet.end(), field), end; it != end; ++it) {
      const std::string name = (*it)[1];
      std::smatch m;
      if (std::regex_match(name, m, fromVariable)) {
        for (const std::string& value : LiteralsOf(sheets, m[1])) names.insert(value + std::string(m[2]));
      } else if (name.find('{') != std::string::npos) {
        names.insert(std::regex_replace(name, expression, "0"));
        names.insert(std::regex_replace(name, expression, "1"));
      } else {
        names.insert(name);
      }
    }
  }
  return names;
}

// Every func value: the names of the vocabulary that are no page, and what the stylesheets post.
std::set<std::string> FuncValues(const std::vector<std::string>& sheets) {
  std::set<std::string> funcs = LiteralsOf(sheets, "func");
  const std::regex hidden("name=\"func\"[^>]*value=\"([^\"{]+)\"");
  for (const std::string& sheet : sheets) {
    for (std::sregex_iterator it(sheet.begin(), sheet.end(), hidden), end; it != end; ++it) funcs.insert((*it)[1]);
  }
  for (int id = 0; id < zb::kCgiIdCount; ++id) {
    const std::string name = zb::GetCgiName(id);
    if (!name.empty() && name.find('.') == std::string::npos) funcs.insert(name);
  }
  return funcs;
}

std::vector<std::string> PageNames() {
  std::vector<std::string> pages;
  for (int id = 0; id < zb::kCgiIdCount; ++id) {
    const std::string name = zb::GetCgiName(id);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".cgi") == 0) pages.push_back(name);
  }
  return pages;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A value a form would post for `name` on this machine: `arrayId` and `diskId` are devices of it.
std::string PlausibleValue(const std::string& name, const std::string& arrayId, const std::string& diskId) {
  static const std::map<std::string, std::string> kByName = {
      {"devid", ""},  // the array, below
      {"sourceid", ""},
      {"targetid", ""},
      {"radio_arrid", ""},
      {"ControlId", "con_0"},
      {"arraytype", "RAID1"},
      {"capacity", "1"},
      {"cc_capacity", "1"},
      {"blocksize", "64"},
      {"initmethod", "1"},
      {"pwd", "nvl"},
      {"password", "nvl"},
      {"passdd", "nvl"},
      {"current", "nvl"},
      {"user", "RAID"},
      {"email", "probe@example.com"},
      {"fromadd", "probe@example.com"},
      {"smtpadd", "127.0.0.1"},
      {"port", "25"},
      {"cmd", "delete 1"},
      {"indexthreshold", "14"},
      {"valuethreshold", "1"},
      {"indexbuzzer", "1"},
      {"temhold", "57"},
      {"recover_id", "0"},
      {"dvselect", "5"},
      {"margin", "5"},
      {"tasktype", "1"},
      {"everytype", "1"},
      {"every", "1"},
      {"enddate", "0"},
  };
  auto it = kByName.find(name);
  if (it != kByName.end()) return it->second.empty() ? arrayId : it->second;
  if (name.rfind("check_", 0) == 0 && name != "check_error" && name != "check_info" && name != "check_warn") {
    return diskId;
  }
  if (name.rfind("spinup_", 0) == 0 || name.rfind("dump_", 0) == 0) return diskId;
  if (name.find("name") != std::string::npos || name.rfind("welmess", 0) == 0) return "Probe";
  if (EndsWith(name, "year")) return "2030";
  if (EndsWith(name, "minute") || EndsWith(name, "second")) return "0";
  return "1";
}

std::string Encode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '_' || c == '-' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Every regular file below `dir` with its content, by path relative to `dir`.
void Snapshot(const std::string& dir, const std::string& relative, std::map<std::string, std::string>* files) {
  DIR* folder = ::opendir((dir + relative).c_str());
  if (folder == nullptr) return;
  while (dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = relative + "/" + name;
    struct stat st {};
    if (::lstat((dir + path).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      Snapshot(dir, path, files);
    } else if (S_ISREG(st.st_mode)) {
      zb::test::ReadWholeFileText(dir + path, &(*files)[path]);
    }
  }
  ::closedir(folder);
}

// The first value of attribute `attribute` of the first element `element` in `xml`; empty if none.
std::string FirstAttribute(const std::string& xml, const std::string& element, const std::string& attribute) {
  std::smatch m;
  if (!std::regex_search(xml, m, std::regex("<" + element + "\\b[^>]*\\b" + attribute + "=\"([^\"]+)\""))) return "";
  return m[1];
}

class GetReadsOnlyTest : public zb::test::ZbnodeMachineTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(GetReadsOnlyTest, NoGetOfAnyPageWithAnyFormFieldChangesAnything) {
  UseScenario(RepoPath(GetParam()));
  // The enclosure's properties are read and written through the maker library's script.
  ASSERT_TRUE(UseEnclosureScript());
  ASSERT_TRUE(ResetSimulator());
  ASSERT_TRUE(OpenSession());

  const std::vector<std::string> sheets = Stylesheets();
  ASSERT_FALSE(sheets.empty());
  const std::set<std::string> fields = FormFieldNames(sheets);
  // The fields of the faults seen: the enclosure page's thresholds and the recovery slot.
  for (const char* name : {"indexthreshold", "valuethreshold", "recover_id", "dvselect", "check_0", "start_year"}) {
    EXPECT_EQ(fields.count(name), 1u) << name;
  }
  const std::set<std::string> funcs = FuncValues(sheets);
  EXPECT_EQ(funcs.count("Delete"), 1u);
  EXPECT_EQ(funcs.count("SetProperty"), 1u);
  const std::vector<std::string> pages = PageNames();
  EXPECT_GE(pages.size(), 15u);

  // Devices of this machine for the fields that name one.
  const std::string global = Post("/0/global.cgi", "userid=" + sid_).body;
  std::string arrayId = FirstAttribute(global, "array", "id");
  if (arrayId.empty()) arrayId = "arr_10000";
  std::string diskId = FirstAttribute(global, "disk", "id");
  if (diskId.empty()) diskId = "dev_0";

  std::string query;
  for (const std::string& name : fields) {
    if (name == "func" || name == "userid") continue;
    query += "&" + Encode(name) + "=" + Encode(PlausibleValue(name, arrayId, diskId));
  }

  // Settled: the session's first pages have read what they read.
  for (const std::string& page : pages) Get("/0/" + page + "?userid=" + sid_);
  const std::string machineBefore = Show();
  std::map<std::string, std::string> systemBefore, stateBefore;
  Snapshot(folder.SystemDir(), "", &systemBefore);
  Snapshot(folder.StateDir(), "", &stateBefore);
  ASSERT_FALSE(systemBefore.empty());

  std::vector<std::string> variants = {""};
  for (const std::string& func : funcs) variants.push_back("&func=" + Encode(func));
  for (const std::string& page : pages) {
    for (const std::string& variant : variants) {
      const std::string target = "/0/" + page + "?userid=" + sid_ + query + variant;
      const HttpResponse r = zb::test::HttpExchange(
          port_, zb::test::BuildGet(target, false, "Sec-Fetch-Site: cross-site\r\nConnection: close\r\n"), 30000);
      ASSERT_TRUE(r.ok) << target;
    }
  }

  EXPECT_EQ(Show(), machineBefore);
  std::map<std::string, std::string> systemAfter, stateAfter;
  Snapshot(folder.SystemDir(), "", &systemAfter);
  Snapshot(folder.StateDir(), "", &stateAfter);
  for (const auto& [path, content] : systemBefore) {
    auto it = systemAfter.find(path);
    EXPECT_TRUE(it != systemAfter.end() && it->second == content) << "system folder file changed: " << path;
  }
  for (const auto& [path, content] : systemAfter) {
    EXPECT_EQ(systemBefore.count(path), 1u) << "system folder file made: " << path;
  }
  for (const auto& [path, content] : stateBefore) {
    auto it = stateAfter.find(path);
    EXPECT_TRUE(it != stateAfter.end() && it->second == content) << "simulator state changed: " << path;
  }
  // No GET logged the session out.
  EXPECT_EQ(zb::test::PageTitle(Post("/0/global.cgi", "userid=" + sid_).body), "Global View");
}

INSTANTIATE_TEST_SUITE_P(Machines, GetReadsOnlyTest,
                         ::testing::Values("nvlio/scenarios/array-states.json", "nvlio/scenarios/enclosure.json"));

}  // namespace
