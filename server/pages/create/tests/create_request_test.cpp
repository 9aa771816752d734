// The create request and the create page against the simulated machine: every level, each refusal
// with its text and no disk changed, DV mode on a new array, the recovery record on the members and
// the earlier driver generations.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nvlio/nvlio.h"
#include "nvlio/nvlsim.h"
#include "server/core/access/user_record.h"
#include "server/model/device_api.h"
#include "server/model/device_record.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_system.h"
#include "server/model/tests/sim_session.h"
#include "server/pages/arrays/array_manager.h"
#include "server/pages/arrays/tests/arrays_test_support.h"
#include "server/pages/create/create_pages.h"
#include "server/pages/create/tests/create_test_support.h"
#include "server/views/disk_label.h"
#include "server/views/tests/views_test_support.h"
#include "server/model/tests/raid_system_test_access.h"

namespace zb {

namespace {

using arrays_test::ArrayNamed;
using arrays_test::At;
using arrays_test::Messages;

// Disk 3 of every scenario here is uninitialised.
std::string WithUninitialisedDisk(std::string text) {
  const std::string key = "\"serial\": \"ZBT00003\"";
  text.insert(text.find(key) + key.size(), ", \"uninitialized\": true");
  return text;
}

class CreateTest : public create_test::PageTest {
 protected:
  CreateTest() : PageTest("eight", WithUninitialisedDisk(model_test::ScenarioText(12, {}))) {}
  void RegisterPages() override { RegisterCreatePages(); }
  static Params Form(const char* type, const char* name, std::vector<int> disks) {
    Params form = {{"func", "CreateArray"}, {"arraytype", type}, {"arrayname", name}, {"capacity", "Maximum"}};
    CheckDisks(&form, disks);
    return form;
  }
  // The first 512 bytes of a disk's configuration area.
  static std::vector<uint8_t> ConfigArea(uint32_t disk) {
    NvlConfigRegAccess access;
    std::memset(&access, 0, sizeof access);
    access.device_id = disk;
    access.op = 1;
    access.sub = 1;
    if (DeviceApi::AccessConfigReg(&access) != 0) return {};
    const auto* bytes = reinterpret_cast<const uint8_t*>(&access) + 16;  // the piece read back
    return std::vector<uint8_t>(bytes, bytes + 512);
  }
};

TEST_F(CreateTest, EveryLevelIsCreatedAndShownWithTheModelsText) {
  struct Case {
    const char* type;
    std::vector<int> disks;
    const char* level;
  };
  const Case cases[] = {
      {"RAID 0", {0, 1}, "raid0"},          {"RAID 1", {0, 1}, "raid1"},
      {"RAID 5", {0, 1, 2}, "raid5"},       {"RAID 6", {0, 1, 2, 4}, "raid6"},
      {"RAID 1/0", {0, 1, 2, 4}, "raid10"}, {"JBOD(Volume)", {0}, "jbod"},
      {"RAID 3", {0, 1, 2}, "raid3"},
  };
  for (const Case& c : cases) {
    Use("eight", text_);
    Doc doc = Arrman(Form(c.type, "New", c.disks));
    const Lines messages = Messages(doc.get());
    ASSERT_EQ(messages.size(), 1u) << c.type;
    EXPECT_EQ(messages[0].rfind("info: ", 0), 0u) << c.type << ": " << messages[0];
    EXPECT_NE(messages[0].find("'New' has been created successfully"), std::string::npos) << messages[0];
    const tinyxml2::XMLElement* array = ArrayNamed(doc.get(), "New");
    ASSERT_NE(array, nullptr) << c.type;
    EXPECT_STREQ(array->FirstChildElement("type")->Attribute("id"), c.level) << c.type;
  }
  // RAID 5/0 of two groups of three.
  Use("eight", text_);
  Params form = Form("RAID 5/0", "Wide", {0, 1, 2, 4, 5, 6});
  form["R5mem"] = "3";
  Doc doc = Arrman(form);
  ASSERT_NE(ArrayNamed(doc.get(), "Wide"), nullptr) << Messages(doc.get())[0];
  EXPECT_STREQ(ArrayNamed(doc.get(), "Wide")->FirstChildElement("type")->Attribute("id"), "raid50");
}

TEST_F(CreateTest, RefusalsNameTheReasonAndChangeNoDisk) {
  struct Case {
    const char* what;
    Params form;
    const char* message;
  };
  Params unknown = Form("RAID 5", "Bad", {3, 0, 1});
  unknown["check_3"] = "disk_fff";
  Params noMargin = Form("RAID 5", "Bad", {3, 0, 1});
  Params capacity = Form("RAID 5", "Bad", {3, 0, 1});
  capacity["capacity"] = "12a";
  Params tooMany = Form("RAID 1", "Bad", {3, 0, 1});
  Params badName = Form("RAID 5", "Bad name!", {3, 0, 1});
  Params noDisks = Form("RAID 5", "Bad", {});
  const Case cases[] = {
      {"an unknown member after an uninitialised one", unknown, "error: Disk does not exist."},
      {"a capacity with a letter", capacity, "error: Invalid capacity value."},
      {"no disk", noDisks, "error: Parameter error: no disk is chosen; at least one member disk must be chosen."},
      {"more members than the level takes", tooMany, "error: This type of array only support 2 disks at most."},
  };
  for (const Case& c : cases) {
    Doc doc = Arrman(c.form);
    EXPECT_EQ(Messages(doc.get()), Lines{c.message}) << c.what;
    EXPECT_EQ(ArrayNamed(doc.get(), "Bad"), nullptr) << c.what;
    EXPECT_TRUE(Uninitialised(3)) << c.what;
  }
  // A disk the driver reports in use: refused before disk 3 is initialised.
  ASSERT_EQ(nvlsim_set_in_use(0x101, 1), 0);
  Doc doc = Arrman(Form("RAID 5", "Bad", {3, 0, 1}));
  ASSERT_EQ(Messages(doc.get()).size(), 1u);
  EXPECT_EQ(Messages(doc.get())[0].rfind("error: ", 0), 0u) << Messages(doc.get())[0];
  EXPECT_TRUE(Uninitialised(3));
  ASSERT_EQ(nvlsim_set_in_use(0x101, 0), 0);
  // An initialisation the driver refuses names the disk; nothing is created.
  PhysicalDisk* fresh = RaidSystem::GetInstance()->FindDisk(0x103);
  ASSERT_NE(fresh, nullptr);
  const std::string failed =
      "error: Failed to initialize device '" + fresh->identifier + "' (" + fresh->locationText + "). Disk: " +
      DiskLabel(*fresh) + ".";
  ASSERT_EQ(nvlsim_fail_call("nvl_init_disks", 1), 0);
  doc = Arrman(Form("RAID 5", "Bad", {3, 0, 1}));
  EXPECT_EQ(Messages(doc.get()), Lines{failed});
  EXPECT_EQ(ArrayNamed(doc.get(), "Bad"), nullptr);
  EXPECT_TRUE(Uninitialised(3));
  // A name the model refuses is refused after the disks were prepared; the message is the model's.
  doc = Arrman(badName);
  ASSERT_EQ(Messages(doc.get()).size(), 1u);
  EXPECT_EQ(Messages(doc.get())[0].rfind("error: ", 0), 0u) << Messages(doc.get())[0];
}

TEST_F(CreateTest, AnUninitialisedMemberIsInitialisedFirst) {
  Doc doc = Arrman(Form("RAID 5", "Fresh", {3, 0, 1}));
  ASSERT_EQ(Messages(doc.get()).size(), 1u);
  EXPECT_EQ(Messages(doc.get())[0].rfind("info: ", 0), 0u) << Messages(doc.get())[0];
  EXPECT_NE(ArrayNamed(doc.get(), "Fresh"), nullptr);
  EXPECT_FALSE(Uninitialised(3));
}

TEST_F(CreateTest, RecoveryRecordIsWrittenOnEveryMember) {
  struct Case {
    const char* type;
    const char* name;
    std::vector<int> disks;
    const char* sector;  // the form's sector size, null for none
    int sectorCode, recordType, recordMembers, subArrayDisks;
  };
  const Case cases[] = {
      // The sector-size code travels with the record, so a recovery keeps the sector size.
      {"RAID 5", "Kept", {0, 1, 2}, "2k", 2, 3, 3, 0},
      // A composite array: its own level code, all disks of its sub-arrays, their size.
      {"RAID 1/0", "Pairs", {0, 1, 2, 4}, nullptr, 0, 8, 4, 2},
  };
  for (const Case& c : cases) {
    Use("eight", text_);
    Params form = Form(c.type, c.name, c.disks);
    if (c.sector != nullptr) form["sectorsizeshift"] = c.sector;
    Doc doc = Arrman(form);
    ASSERT_NE(ArrayNamed(doc.get(), c.name), nullptr) << Messages(doc.get())[0];
    for (int disk : c.disks) {
      const std::vector<uint8_t> area = ConfigArea(0x100 + disk);
      ASSERT_EQ(area.size(), 512u) << c.type << " disk " << disk;
      EXPECT_EQ(area[19], c.sectorCode) << c.type << ": sector code";
      EXPECT_EQ(area[20], c.recordType) << c.type << ": type";
      EXPECT_EQ(area[21], c.recordMembers) << c.type << ": members";
      EXPECT_EQ(area[24], c.subArrayDisks) << c.type << ": disks per sub-array";
      EXPECT_EQ(area[23] & 0x80, 0x80);
      EXPECT_STREQ(reinterpret_cast<const char*>(&area[25]), c.name);
      // Every member's id and serial number, in the order of the array.
      for (size_t i = 0; i < c.disks.size(); ++i) {
        uint32_t id;
        std::memcpy(&id, &area[133 + 4 * i], 4);
        EXPECT_EQ(id, 0x100u + c.disks[i]) << c.type << " member " << i;
        char serial[16];
        std::snprintf(serial, sizeof serial, "ZBT%05d", c.disks[i]);
        EXPECT_STREQ(reinterpret_cast<const char*>(&area[389 + 24 * i]), serial) << c.type << " member " << i;
      }
    }
    EXPECT_TRUE(ConfigArea(0x105).empty() || ConfigArea(0x105)[20] == 0) << "a disk outside the array";
  }
}

// The whole creation record on every member, byte for byte, as each way of creating writes it: the
// create request of the third generation (RAID 5 group size and sector code from the request) and
// the model's record of the earlier generations (the sector code of the new array, no group size).
TEST_F(CreateTest, CreationRecordBytesOnEveryMember) {
  struct Case {
    const char* version;  // the driver version of the machine
    const char* type;
    const char* name;
    const char* sector;  // the form's sector size, null for none
    const char* cache;   // the form's cache policy, null for none
    const char* group;   // the form's RAID 5 group size, null for none
    create_test::RecordFields record;
  };
  const Case cases[] = {
      {"0x02010000", "RAID 5", "Kept", "2k", nullptr, nullptr, {0, 2, 3, 3, 7, 0x80, 0, "Kept", {0, 1, 2}}},
      {"0x02010000", "RAID 0", "Striped", nullptr, "Write Back", nullptr, {0, 0, 1, 2, 7, 0x88, 0, "Striped", {4, 5}}},
      {"0x02010000", "RAID 1/0", "Pairs", nullptr, nullptr, nullptr, {0, 0, 8, 4, 7, 0x80, 2, "Pairs", {0, 1, 2, 4}}},
      {"0x02010000", "RAID 5/0", "Wide", nullptr, nullptr, "3", {3, 0, 10, 6, 7, 0x80, 3, "Wide", {0, 1, 2, 4, 5, 6}}},
      {"0x02000000", "RAID 5", "Old", nullptr, "Write Back", nullptr, {0, 0, 3, 3, 7, 0x88, 0, "Old", {0, 1, 2}}},
      {"0x02000000", "RAID 1/0", "OldPairs", nullptr, nullptr, nullptr, {0, 0, 8, 4, 7, 0x80, 2, "OldPairs", {4, 5, 6, 7}}},
  };
  for (const Case& c : cases) {
    Use(std::string("record") + c.version, WithUninitialisedDisk(model_test::ScenarioText(12, {}, "", "", c.version)));
    Params form = Form(c.type, c.name, c.record.disks);
    if (c.sector != nullptr) form["sectorsizeshift"] = c.sector;
    if (c.cache != nullptr) form["cache"] = c.cache;
    if (c.group != nullptr) form["R5mem"] = c.group;
    Doc doc = Arrman(form);
    ASSERT_NE(ArrayNamed(doc.get(), c.name), nullptr) << c.name << ": " << Messages(doc.get())[0];
    const uint64_t capacity = create_test::ArrayCapacity(c.name);
    ASSERT_NE(capacity, 0u) << c.name;
    for (int disk : c.record.disks) {
      create_test::ExpectMemberRecord(0x100 + disk, c.record, capacity, std::string(c.version) + " " + c.name);
    }
  }
}

TEST_F(CreateTest, DvModeIsSetOnTheGridOnly) {
  Use("dv", R"({"clock": "manual", "drivers": [{"name": "nvliop", "version": "0x02010000", "dv_mode": 2, )" +
                model_test::ScenarioText(12, {}).substr(
                    model_test::ScenarioText(12, {}).find("\"controllers\"")));
  ASSERT_EQ(RaidSystem::GetInstance()->DvModeKind(), 2);
  struct Case {
    const char* type;
    std::vector<int> disks;
    const char* dvmode;
    const char* margin;
    bool set;
    int first, second;
  };
  const std::vector<int> six = {0, 1, 2, 4, 5, 6};
  const Case cases[] = {
      {"RAID 5", six, "1", "15", true, 4, 24},
      {"RAID 5", six, "1", "7", false, 0, 0},   // off the grid: no DV mode, no message
      {"RAID 1", {0, 1}, "1", "15", false, 0, 0},  // no table for the level: created as usual
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "Dv" + std::to_string(n++);
    Params form = Form(c.type, name.c_str(), c.disks);
    form["dvmode"] = c.dvmode;
    form["margin"] = c.margin;
    Doc doc = Arrman(form);
    ASSERT_EQ(Messages(doc.get()).size(), 1u);
    EXPECT_EQ(Messages(doc.get())[0].rfind("info: ", 0), 0u) << Messages(doc.get())[0];
    EXPECT_NE(Messages(doc.get())[0].find("has been created successfully"), std::string::npos) << c.type;
    const tinyxml2::XMLElement* array = ArrayNamed(doc.get(), name);
    ASSERT_NE(array, nullptr);
    const tinyxml2::XMLElement* dv = array->FirstChildElement("dvmode");
    ASSERT_NE(dv, nullptr);
    EXPECT_STREQ(dv->Attribute("status"), c.set ? "1" : "0") << c.type << " margin " << c.margin;
    if (c.set) {
      const uint8_t* block = RaidSystem::GetInstance()->DvModeBlock();
      EXPECT_EQ(block[32], c.first);
      EXPECT_EQ(block[33], c.first);
      EXPECT_EQ(block[34], c.second);
      EXPECT_EQ(block[35], c.second);
      EXPECT_EQ(dv->IntAttribute("madata"), 15);
    }
    // Delete it again so that the next case's array is the only one in DV mode.
    Arrman({{"func", "Delete"}, {"devid", array->Attribute("id")}});
  }
  Params form = Form("RAID 5", "NoMargin", {0, 1, 2});
  form["dvmode"] = "1";
  Doc doc = Arrman(form);
  EXPECT_EQ(Messages(doc.get()), Lines{"error: Invalid margin '': a whole number from 5 to 25 is allowed."});
  EXPECT_EQ(ArrayNamed(doc.get(), "NoMargin"), nullptr);
  // A DV-mode value other than 0 and 1 is refused, not read as "off".
  form = Form("RAID 5", "BadMode", six);
  form["dvmode"] = "2";
  form["margin"] = "15";
  doc = Arrman(form);
  EXPECT_EQ(Messages(doc.get()), Lines{"error: Invalid dvmode '2': a whole number from 0 to 1 is allowed."});
  EXPECT_EQ(ArrayNamed(doc.get(), "BadMode"), nullptr);

  // A second-generation driver with DV mode reads the fields but creates the array without it.
  Use("dv-gen2", R"({"clock": "manual", "drivers": [{"name": "nvliop", "version": "0x02000000", "dv_mode": 2, )" +
                     model_test::ScenarioText(12, {}).substr(model_test::ScenarioText(12, {}).find("\"controllers\"")));
  ASSERT_EQ(RaidSystemTestAccess::Generation(*RaidSystem::GetInstance()), 2);
  form = Form("RAID 5", "Second", {0, 1, 2, 4, 5, 6});
  form["cache"] = "Write Back";
  form["dvmode"] = "1";
  form["margin"] = "15";
  doc = Arrman(form);
  ASSERT_EQ(Messages(doc.get()).size(), 1u);
  EXPECT_EQ(Messages(doc.get())[0].rfind("info: ", 0), 0u) << Messages(doc.get())[0];
  const tinyxml2::XMLElement* second = ArrayNamed(doc.get(), "Second");
  ASSERT_NE(second, nullptr);
  ASSERT_NE(second->FirstChildElement("dvmode"), nullptr);
  EXPECT_STREQ(second->FirstChildElement("dvmode")->Attribute("status"), "0");
}

TEST_F(CreateTest, EarlierGenerationsCreateThroughTheirRecords) {
  struct Case {
    const char* version;
    int generation;
  };
  for (const Case& c : {Case{"0x02000000", 2}, Case{"0x01800000", 1}}) {
    Use(std::string("gen") + c.version, model_test::ScenarioText(8, {}, "", "", c.version));
    ASSERT_EQ(RaidSystemTestAccess::Generation(*RaidSystem::GetInstance()), c.generation);
    Params form = Form("RAID 5", "Old", {0, 1, 2});
    form["cache"] = "Write Back";
    Doc doc = Arrman(form);
    ASSERT_EQ(Messages(doc.get()).size(), 1u);
    EXPECT_EQ(Messages(doc.get())[0].rfind("info: ", 0), 0u) << c.version << " " << Messages(doc.get())[0];
    EXPECT_NE(ArrayNamed(doc.get(), "Old"), nullptr) << c.version;
  }
}

TEST_F(CreateTest, CreatePageOffersTheLevelsTheDriverAllows) {
  Doc doc = Arrman({{"func", "ShowCreate"}});
  ASSERT_STREQ(doc->root->Attribute("title"), "Create Array");
  const tinyxml2::XMLElement* index = At(doc.get(), "raidindex");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(views_test::ChildText(index, "raidjb"), "0");
  EXPECT_EQ(views_test::ChildText(index, "raid0"), "1");
  EXPECT_EQ(views_test::ChildTexts(At(doc.get(), "nvl_raid/disks"), "disk").size() +
                arrays_test::DiskIds(At(doc.get(), "nvl_raid/disks")).size(),
            arrays_test::DiskIds(At(doc.get(), "nvl_raid/disks")).size() * 2);
  EXPECT_EQ(arrays_test::DiskIds(At(doc.get(), "nvl_raid/disks")).size(), 12u);
  EXPECT_EQ(views_test::ChildNames(doc->root).front(), "nvl_raid");
  // With every disk taken there is nothing to offer.
  Use("taken", model_test::ScenarioText(2, {{"RAID 1", "Busy", "[0,1]", 0, ""}}));
  doc = Arrman({{"func", "ShowCreate"}});
  const Lines messages = Messages(doc.get());
  EXPECT_NE(std::find(messages.begin(), messages.end(), "error: No devices available to create array."), messages.end());
  EXPECT_EQ(views_test::ChildText(At(doc.get(), "raidindex"), "raid0"), "-1");
}

}  // namespace

}  // namespace zb
