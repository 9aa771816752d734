// The create-array page against the simulated machine: the elements in their order (the "no devices"
// message at its place), the level numbering and cache policies a driver's type table gives, the
// stylesheet of the full and the quick form for each generation, and the adapter's model text from
// the driver record, the controller or the enclosures.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "server/core/runtime/server_state.h"
#include "server/model/raid_system.h"
#include "server/model/tests/sim_session.h"
#include "server/pages/arrays/tests/arrays_test_support.h"
#include "server/pages/create/create_page.h"
#include "server/pages/create/tests/create_test_support.h"
#include "server/views/tests/views_test_support.h"

namespace zb {

namespace {

using arrays_test::At;
using arrays_test::Messages;
using Doc = std::unique_ptr<PageDocument>;
using Names = std::vector<std::string>;

// A driver that offers JBOD, RAID 0, RAID 1 and RAID 5 (write through or write back only).
const std::string kFourLevels =
    R"({"types": [{"level": "JBOD", "max_members": 8}, {"level": "RAID 0", "max_members": 8},)"
    R"( {"level": "RAID 1", "max_members": 2}, {"level": "RAID 5", "max_members": 8, "cache": 6}]})";

class CreatePageTest : public views_test::ModelTest {
 protected:
  void SetUp() override {
    Reload();
    ModelTest::SetUp();
  }
  const char* Scenario() const override { return scenario_; }
  // Loads another machine for the rest of the test: a scenario text (named `name`) or a file of
  // nvlio/scenarios.
  void Use(const std::string& name, const std::string& text) {
    scenario_ = create_test::ScenarioFile(name, text);
    Reload();
    ModelTest::SetUp();
  }
  void UseFile(const char* file) {
    scenario_ = file;
    Reload();
    ModelTest::SetUp();
  }
  static Doc Page(const std::map<std::string, std::string>& params = {}) {
    auto request = arrays_test::Request(params, HttpRequest::kMethodGet);
    return Doc(ShowCreateArray(arrays_test::Handler(), request.get()));
  }
  static std::string Stylesheet(PageDocument* doc) {
    for (tinyxml2::XMLNode* n = doc->FirstChild(); n != nullptr; n = n->NextSibling()) {
      if (n->ToDeclaration() == nullptr) continue;
      const std::string v = n->Value();
      const size_t at = v.find("href=\"");
      if (v.find("xml-stylesheet") != std::string::npos && at != std::string::npos) {
        return v.substr(at + 6, v.find('"', at + 6) - at - 6);
      }
    }
    return "";
  }
  static std::string Text(const PageDocument* doc, const char* path) {
    const tinyxml2::XMLElement* e = At(doc, path);
    return e == nullptr ? "<missing>" : (e->GetText() != nullptr ? e->GetText() : "");
  }
  static Names LevelTexts(const PageDocument* doc, const char* block) {
    Names out;
    for (const char* level : {"raidjb", "raid0", "raid1", "raid3", "raid5", "raid10", "raid50", "raid6"}) {
      out.push_back(views_test::ChildText(At(doc, block), level));
    }
    return out;
  }

  const char* scenario_ = nullptr;
};

TEST_F(CreatePageTest, NoCandidateGivesTheMessageAtItsPlace) {
  Use("taken", model_test::ScenarioText(2, {{"RAID 1", "Busy", "[0,1]", 0, ""}}));
  Doc doc = Page();
  EXPECT_EQ(Messages(doc.get()), Names{"error: No devices available to create array."});
  EXPECT_EQ(At(doc.get(), "nvl_raid/disks")->FirstChildElement(), nullptr);
  Names names = views_test::ChildNames(doc->root);
  // Everything from the adapter list on belongs to the shared blocks of every page.
  names.resize(std::find(names.begin(), names.end(), "adapters") - names.begin());
  const Names expected = {"nvl_raid",   "isSupVarSecSize", "minblocksize", "maxblocksize", "driverCapV2",
                          "DiskCachePolicy", "cacheindex", "messages",   "host_adtmod",  "raidindex",
                          "raidmeb"};
  EXPECT_EQ(names, expected);

  // With candidates there is no message at all.
  Use("free", model_test::ScenarioText(3, {}));
  doc = Page();
  EXPECT_EQ(At(doc.get(), "messages"), nullptr);
}

TEST_F(CreatePageTest, LevelsAreNumberedByWhatTheCandidatesAllow) {
  struct Case {
    int disks;
    Names index;
  };
  const Case cases[] = {
      {3, {"0", "1", "2", "-1", "3", "-1", "-1", "-1"}},
      {1, {"0", "-1", "-1", "-1", "-1", "-1", "-1", "-1"}},
      {0, {"-1", "-1", "-1", "-1", "-1", "-1", "-1", "-1"}},
  };
  for (const Case& c : cases) {
    Use("four-levels-" + std::to_string(c.disks),
        model_test::ScenarioText(c.disks, {}, kFourLevels));
    Doc doc = Page();
    EXPECT_EQ(LevelTexts(doc.get(), "raidindex"), c.index) << c.disks << " disks";
    EXPECT_EQ(LevelTexts(doc.get(), "raidmeb"), (Names{"8", "8", "2", "0", "8", "0", "0", "0"}));
    EXPECT_EQ(Messages(doc.get()).size(), c.disks == 0 ? 1u : 0u);
  }
  // RAID 5's cache mask 0x6: no "none", write through and write back.
  Doc doc = Page();
  const tinyxml2::XMLElement* raid5 = At(doc.get(), "cacheindex/raid5");
  ASSERT_NE(raid5, nullptr);
  EXPECT_EQ(views_test::ChildNames(raid5), (Names{"none", "through", "back"}));
  EXPECT_EQ(views_test::ChildTexts(raid5, "none"), Names{"0"});
  EXPECT_EQ(views_test::ChildTexts(raid5, "through"), Names{"1"});
  EXPECT_EQ(views_test::ChildTexts(raid5, "back"), Names{"1"});
  EXPECT_EQ(At(doc.get(), "IsSupportDVMode"), nullptr) << "no DV mode on this driver";
  EXPECT_EQ(At(doc.get(), "DVModeArrayCnt"), nullptr);
}

TEST_F(CreatePageTest, QuickParameterSelectsTheShortFormForEachGeneration) {
  struct Case {
    const char* version;
    bool quick;
    const char* stylesheet;
  };
  const Case cases[] = {
      {"0x02010000", false, "createarray.xsl"},
      {"0x02010000", true, "quickconfig.xsl"},
      {"0x01800000", false, "old_createarray.xsl"},
      {"0x01800000", true, "old_quickconfig.xsl"},
  };
  for (const Case& c : cases) {
    Use(std::string("gen") + c.version, model_test::ScenarioText(4, {}, "", "", c.version));
    std::map<std::string, std::string> params;
    if (c.quick) params["quick"] = "";  // any value, the empty one too
    Doc doc = Page(params);
    EXPECT_EQ(Stylesheet(doc.get()), c.stylesheet) << c.version;
    EXPECT_STREQ(doc->root->Attribute("title"), "Create Array");
  }
  // The first generation numbers JBOD only, whatever the number of free disks.
  Doc doc = Page();
  EXPECT_EQ(LevelTexts(doc.get(), "raidindex"), (Names{"0", "-1", "-1", "-1", "-1", "-1", "-1", "-1"}));
}

TEST_F(CreatePageTest, AdapterModelComesFromTheDriverRecordOrTheController) {
  Use("product", model_test::ScenarioText(2, {}, "", "\"product\": \"Vendor Custom 8i\""));
  int port = 0;
  const std::string driver = GetServerDriver(&port);
  ASSERT_EQ(port, 0);
  // This server's driver record names the model by its PCI ids.
  EXPECT_EQ(Text(Page().get(), "host_adtmod"), "ZephonBay 5805A");
  // No record in use for the served port: the controller's own product name.
  SetServerDriver(driver.c_str(), 9);
  EXPECT_EQ(Text(Page().get(), "host_adtmod"), "Vendor Custom 8i");
  SetServerDriver(driver.c_str(), port);
}

TEST_F(CreatePageTest, AdapterModelOfTheZephonSpaceLineComesFromTheEnclosures) {
  UseFile("zephonspace.json");
  ASSERT_TRUE(RaidSystem::GetInstance()->IsPlainModel());
  // Enclosures 0 and 1 answer; 2 does not answer the read: the last text read wins.
  EXPECT_EQ(Text(Page().get(), "host_adtmod"), "ZephonSpace 5907 x8 Host Link");
}

}  // namespace

}  // namespace zb
