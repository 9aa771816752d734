// The array management page against the simulated machine: its shape, the level indices and cache
// texts, and the rights test and dispatch of arrman.cgi.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/core/access/user_record.h"
#include "server/model/raid_system.h"
#include "server/pages/arrays/array_manager.h"
#include "server/pages/arrays/array_page.h"
#include "server/pages/arrays/tests/arrays_test_support.h"
#include "server/views/tests/views_test_support.h"

namespace zb {

namespace {

using arrays_test::ArrayNamed;
using arrays_test::At;
using arrays_test::Messages;
using Doc = std::unique_ptr<PageDocument>;

class ArrayStatesPage : public views_test::ModelTest {
 protected:
  const char* Scenario() const override { return "array-states.json"; }
  void SetUp() override {
    Reload();  // the actions change the machine: every test starts from the scenario
    ModelTest::SetUp();
  }
  Doc Manage(const std::map<std::string, std::string>& params, uint32_t rights = ArrayRights) { return arrays_test::Arrman(params, rights); }
};

TEST_F(ArrayStatesPage, FrameAndContentInOrder) {
  Doc doc = Manage({{"devid", "arr_\x01x"}});
  ASSERT_NE(doc->root, nullptr);
  EXPECT_STREQ(doc->root->Attribute("title"), "Array Management");
  EXPECT_EQ(views_test::ChildNames(At(doc.get(), "nvl_raid")), (std::vector<std::string>{"disks", "logicals", "devid"}));
  EXPECT_EQ(views_test::ChildText(At(doc.get(), "nvl_raid"), "devid"), "arr_*x");
  const std::vector<std::string> names = views_test::ChildNames(doc->root);
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(names[0], "nvl_raid");
  const auto raidindex = std::find(names.begin(), names.end(), "raidindex");
  const auto adapters = std::find(names.begin(), names.end(), "adapters");
  ASSERT_NE(raidindex, names.end());
  ASSERT_NE(adapters, names.end());
  EXPECT_LT(raidindex, adapters);
  EXPECT_EQ(Messages(doc.get()), std::vector<std::string>{});

  // 32 disks, nine arrays; the failed member shows as a disabled disk and its array as critical.
  EXPECT_EQ(arrays_test::DiskIds(At(doc.get(), "nvl_raid/disks")).size(), 32u);
  const tinyxml2::XMLElement* critical = ArrayNamed(doc.get(), "Critical_R5");
  ASSERT_NE(critical, nullptr);
  EXPECT_STREQ(critical->FirstChildElement("flags")->Attribute("des"), "Critical");
  const tinyxml2::XMLElement* rebuilding = ArrayNamed(doc.get(), "Rebuild_R1");
  ASSERT_NE(rebuilding, nullptr);
  EXPECT_EQ(views_test::ChildText(rebuilding, "build_progress"), "30%");
}

TEST_F(ArrayStatesPage, RaidIndexNumbersTheOfferedLevels) {
  Doc doc = Manage({});
  const tinyxml2::XMLElement* index = doc->root->FirstChildElement("raidindex");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(views_test::ChildNames(index),
            (std::vector<std::string>{"raidjb", "raid0", "raid1", "raid3", "raid5", "raid10", "raid50", "raid6"}));
  // Every level the root offers is numbered in order, the others read -1.
  RaidSystem* root = RaidSystem::GetInstance();
  const int limits[] = {root->MaxMembersJbod(),  root->MaxMembersRaid0(),  root->MaxMembersRaid1(), root->MaxMembersRaid3(),
                        root->MaxMembersRaid5(), root->MaxMembersRaid10(), root->MaxMembersRaid50(), root->MaxMembersRaid6()};
  int counter = 0;
  const tinyxml2::XMLElement* child = index->FirstChildElement();
  for (int limit : limits) {
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(std::string(child->GetText()), std::to_string(limit >= 1 ? counter++ : -1)) << child->Name();
    child = child->NextSiblingElement();
  }
  EXPECT_GT(counter, 0);
}

TEST(OrphanCacheCapacity, Texts) {
  struct {
    uint32_t pageSize, pages;
    const char* text;
  } cases[] = {
      {512, 4000000, "2 GB"},                // 2.048 GB truncated
      {1000000, 1000010, "1.00 TB"},         // 1,000,010,000,000 bytes
      {1000000, 1000009, "1000 GB"},         // just below
      {0, 123, "0 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(OrphanCacheCapacityText(c.pageSize, c.pages), c.text) << c.pages;
}

// Every known func needs a bit of the array rights; without them nothing is done.
TEST_F(ArrayStatesPage, KnownFuncsNeedArrayRights) {
  const char* funcs[] = {"Delete", "Rename", "Verify", "Stop", "getproc", "Refresh", "ShowCreate", "SwitchSpare"};
  for (const char* func : funcs) {
    Doc doc = Manage({{"func", func}, {"devid", "arr_10000"}, {"newname", "Other"}}, SpareRights | DeviceRights);
    EXPECT_EQ(Messages(doc.get()), std::vector<std::string>{"error: Insufficient privilege!"}) << func;
    EXPECT_NE(ArrayNamed(doc.get(), "Normal_R1"), nullptr) << func;
  }
  // An unknown func name and no func need no right and show the plain page.
  for (const char* func : {"NoSuchFunc", ""}) {
    Doc doc = Manage({{"func", func}}, 0);
    EXPECT_EQ(Messages(doc.get()), std::vector<std::string>{}) << func;
  }
  // One bit of the mask is enough.
  Doc doc = Manage({{"func", "Rename"}, {"devid", "arr_10000"}, {"newname", "Renamed"}}, 0x40);
  EXPECT_EQ(Messages(doc.get()), std::vector<std::string>{"info: Rename array 'Normal_R1' to 'Renamed' successfully."});
  EXPECT_NE(ArrayNamed(doc.get(), "Renamed"), nullptr);
}

TEST_F(ArrayStatesPage, FuncsOfLaterPagesAnswerWithTheArrayPage) {
  for (const char* func : {"ShowCreate", "ShowCreateACache", "ShowTransform", "ShowCache", "CreateArray",
                           "CreateArrayCache", "CreateTransform", "CreateCache", "Recover"}) {
    Doc doc = Manage({{"func", func}, {"devid", "arr_10000"}});
    EXPECT_STREQ(doc->root->Attribute("title"), "Array Management") << func;
    EXPECT_EQ(Messages(doc.get()), std::vector<std::string>{std::string("info: ") + kPageNotAvailableText}) << func;
  }
  // A family that serves one of them registers its builder; a null answer falls back to the page.
  ASSERT_TRUE(RegisterArrayFunc(26, [](WebGuiHandler*, HttpRequest*) -> PageDocument* { return nullptr; }));
  Doc doc = Manage({{"func", "ShowCreate"}});
  EXPECT_EQ(Messages(doc.get()), std::vector<std::string>{});
  RegisterArrayFunc(26, nullptr);
  EXPECT_FALSE(RegisterArrayFunc(35, nullptr));  // the one-code actions are this family's own
}

// The buttons answer (the alarm by the name every page gives it); a refresh and the progress poll
// only draw the page.
TEST_F(ArrayStatesPage, ModelCallsAnswer) {
  const struct {
    const char* func;
    std::vector<std::string> messages;
  } cases[] = {
      {"Rescan", {"info: The disks have been scanned again."}},
      {"BeeperMute",
       {"info: The controller accepted the command to mute its alarm; "
        "it does not report whether the alarm still sounds."}},
      {"Refresh", {}},
      {"getproc", {}},
      {"CreateCC", {}},
  };
  for (const auto& c : cases) {
    Doc doc = Manage({{"func", c.func}});
    EXPECT_EQ(Messages(doc.get()), c.messages) << c.func;
    EXPECT_NE(ArrayNamed(doc.get(), "Critical_R5"), nullptr) << c.func;
  }
}

}  // namespace

}  // namespace zb
