// A GET only reads, over the whole surface: every page of the request vocabulary is fetched by GET
// from a logged-in session, as an image of another site would fetch it, carrying every field name
// that any stylesheet's form posts with a plausible value, once without a func and once with each
// func of the vocabulary and of the stylesheets. The simulated machine, the files of the system
// folder (settings, users, tasks, the event log) and the simulator's state stay as they were, and the
// session still works afterwards.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "server/core/runtime/request_vocabulary.h"
#include "tests/support/http_client.h"
#include "tests/support/page_text.h"
#include "tests/support/stylesheet_forms.h"
#include "tests/support/temp_folder.h"
#include "tests/support/zbnode_machine.h"

namespace {

using zb::test::HttpResponse;
using zb::test::RepoPath;
using zb::test::LiteralsOf;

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

class GetReadsOnlyTest : public zb::test::ZbnodeMachineTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(GetReadsOnlyTest, NoGetOfAnyPageWithAnyFormFieldChangesAnything) {
  UseScenario(RepoPath(GetParam()));
  // The enclosure's properties are read and written through the maker library's script.
  ASSERT_TRUE(UseEnclosureScript());
  ASSERT_TRUE(ResetSimulator());
  ASSERT_TRUE(OpenSession());

  const std::vector<std::string> sheets = zb::test::Stylesheets();
  ASSERT_FALSE(sheets.empty());
  const std::set<std::string> fields = zb::test::FormFieldNames(sheets);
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
  std::string arrayId = zb::test::XmlFirstAttribute(global, "array", "id");
  if (arrayId.empty()) arrayId = "arr_10000";
  std::string diskId = zb::test::XmlFirstAttribute(global, "disk", "id");
  if (diskId.empty()) diskId = "dev_0";

  std::string query;
  for (const std::string& name : fields) {
    if (name == "func" || name == "userid") continue;
    query += "&" + zb::test::UrlEncode(name) + "=" + zb::test::UrlEncode(zb::test::PlausibleFieldValue(name, arrayId, diskId));
  }

  // Settled: the session's first pages have read what they read.
  for (const std::string& page : pages) Get("/0/" + page + "?userid=" + sid_);
  const std::string machineBefore = Show();
  const std::map<std::string, std::string> systemBefore = zb::test::FolderSnapshot(folder.SystemDir());
  const std::map<std::string, std::string> stateBefore = zb::test::FolderSnapshot(folder.StateDir());
  ASSERT_FALSE(systemBefore.empty());

  std::vector<std::string> variants = {""};
  for (const std::string& func : funcs) variants.push_back("&func=" + zb::test::UrlEncode(func));
  for (const std::string& page : pages) {
    for (const std::string& variant : variants) {
      const std::string target = "/0/" + page + "?userid=" + sid_ + query + variant;
      const HttpResponse r = zb::test::HttpExchange(
          port_, zb::test::BuildGet(target, false, "Sec-Fetch-Site: cross-site\r\nConnection: close\r\n"), 30000);
      ASSERT_TRUE(r.ok) << target;
    }
  }

  EXPECT_EQ(Show(), machineBefore);
  const std::map<std::string, std::string> systemAfter = zb::test::FolderSnapshot(folder.SystemDir());
  const std::map<std::string, std::string> stateAfter = zb::test::FolderSnapshot(folder.StateDir());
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
