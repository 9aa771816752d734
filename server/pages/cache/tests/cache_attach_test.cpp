// The SSD cache page and the attachment of a cache against the simulated machine: each check of
// the attachment with its text, the capacity arithmetic, the disk order of the form, the page's
// refusals and the cache listed on the array page afterwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nvlio/nvlio.h"
#include "nvlio/nvlsim.h"
#include "server/core/access/user_record.h"
#include "server/core/render/page_renderer.h"
#include "server/model/device_api.h"
#include "server/model/device_record.h"
#include "server/model/physical_disk.h"
#include "server/model/storage_device.h"
#include "server/model/raid_array.h"
#include "server/model/raid_system.h"
#include "server/model/tests/sim_session.h"
#include "server/pages/arrays/array_manager.h"
#include "server/pages/arrays/tests/arrays_test_support.h"
#include "server/pages/cache/cache_attach.h"
#include "server/pages/create/tests/create_test_support.h"
#include "server/views/tests/views_test_support.h"
#include "server/model/tests/raid_system_test_access.h"

namespace zb {

namespace {

using arrays_test::At;
using arrays_test::Messages;

// Eight 1000 GB disks of which 5, 6 and 7 are SSDs (7 uninitialised), a RAID 5 "Data" on 0 to 2
// and a RAID 1 "Pair" on 3 and 4; the controller takes caches of 1 to 1000 GB, two at most.
std::string CacheScenario(const std::string& cacheLimits, const std::string& version = "0x02010000") {
  std::string text = model_test::ScenarioText(
      8, {{"RAID 5", "Data", "[0, 1, 2]", 0, ""}, {"RAID 1", "Pair", "[3, 4]", 0, ""}}, "",
      cacheLimits.empty() ? "" : "\"ssd_cache\": " + cacheLimits, version);
  for (int disk : {5, 6, 7}) {
    char key[40];
    std::snprintf(key, sizeof key, "\"serial\": \"ZBT%05d\"", disk);
    text.insert(text.find(key) + std::strlen(key), disk == 7 ? ", \"ssd\": true, \"uninitialized\": true"
                                                             : ", \"ssd\": true");
  }
  return text;
}

const std::string kCacheLimits = R"({"max_caches": 2, "min_capacity_gb": 1, "max_capacity_gb": 1000})";

class CacheTest : public create_test::PageTest {
 protected:
  CacheTest() : PageTest("cache", CacheScenario(kCacheLimits)) {}
  void RegisterPages() override { RegisterCachePages(); }
  static uint32_t ArrayId(const char* name) {
    for (StorageDevice* array : RaidSystem::GetInstance()->Arrays()) {
      if (array != nullptr && array->identifier == name) return array->id;
    }
    return 0;
  }
  static std::string ArrayParam(const char* name) {
    char id[32];
    std::snprintf(id, sizeof id, "arr_%x", ArrayId(name));
    return id;
  }
  static Params Form(const char* array, std::vector<int> disks, const char* capacity = "Maximum") {
    Params form = {{"func", "CreateCache"}, {"sourceid", ArrayParam(array)}, {"cache", "Accelerated"},
                   {"capacity", capacity}};
    CheckDisks(&form, disks);
    return form;
  }
  static std::vector<NvlCcsInfo> Caches() {
    NvlCcsInfo entries[10] = {};
    const int count = DeviceApi::GetCcsInfo(0, 10, entries);
    return std::vector<NvlCcsInfo>(entries, entries + (count > 0 ? count : 0));
  }
};

TEST(CacheCapacity, MegabytesBecomeSectorsAndOverflowIsRefused) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t sectors;
  };
  const Case cases[] = {
      {"100", true, 195312},        {"0", true, 0},          {"1", true, 1953},
      {"18446744073709", true, 18446744073709ull * 1000000 / 512},
      {"18446744073710", false, 0},  // the product passes 64 bits
      {"99999999999999999999999", false, 0},
      {"12a", false, 0},            {"", false, 0},          {"-5", false, 0},
  };
  for (const Case& c : cases) {
    uint64_t sectors = 7;
    EXPECT_EQ(CacheCapacitySectors(c.text, &sectors), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(sectors, c.sectors) << c.text;
    }
  }
}

TEST_F(CacheTest, AttachedCacheIsListedWithTheModelsText) {
  Doc doc = Arrman(Form("Data", {5, 6}));
  EXPECT_EQ(Messages(doc.get()), Lines{"info: Array 'Data' has added a cache successfully."});
  const std::vector<NvlCcsInfo> caches = Caches();
  ASSERT_EQ(caches.size(), 1u);
  EXPECT_EQ(caches[0].array_id, ArrayId("Data"));
  EXPECT_EQ(caches[0].policy, 1);
}

// The SSDs of an attached cache are the cache's disks on the array page, named under the array's
// SSD cache; the page shows them as "SSD cache" of that array, not as free disks, and only them
// (all disks of this machine sit on one port and share one name).
TEST_F(CacheTest, CacheSsdsShowAsTheArraysCache) {
  Doc doc = Arrman(Form("Data", {5, 6}));
  ASSERT_EQ(Messages(doc.get()), Lines{"info: Array 'Data' has added a cache successfully."});
  const tinyxml2::XMLElement* data = nullptr;
  for (const tinyxml2::XMLElement* array = At(doc.get(), "nvl_raid/logicals/array"); array != nullptr;
       array = array->NextSiblingElement("array")) {
    if (views_test::ChildText(array, "name") == "Data") data = array;
  }
  ASSERT_NE(data, nullptr);
  const tinyxml2::XMLElement* ref = data->FirstChildElement("members")->FirstChildElement("dev_ref");
  while (ref != nullptr && std::string(ref->Attribute("type")) != "LDT_CC") ref = ref->NextSiblingElement("dev_ref");
  ASSERT_NE(ref, nullptr) << "Data has no SSD cache reference";
  Lines cacheIds, cacheNames;
  for (const tinyxml2::XMLElement* cache = ref->FirstChildElement("cache"); cache != nullptr;
       cache = cache->NextSiblingElement("cache")) {
    cacheIds.push_back(cache->Attribute("id"));
    cacheNames.push_back(views_test::ChildText(cache, "name"));
    EXPECT_EQ(views_test::ChildText(cache, "cc_policy"), "Accelerated");
  }
  EXPECT_EQ(cacheIds, (Lines{"disk_261", "disk_262"})) << "SSDs 0x105 and 0x106, in decimal";
  // The disks of the page: the two SSDs by the same names, belonging to no array of their own.
  std::map<std::string, std::string> diskNames;
  for (const tinyxml2::XMLElement* disk = At(doc.get(), "nvl_raid/disks/disk"); disk != nullptr;
       disk = disk->NextSiblingElement("disk")) {
    diskNames[disk->Attribute("id")] = views_test::ChildText(disk, "name");
    if (std::string(disk->Attribute("id")) == "disk_105" || std::string(disk->Attribute("id")) == "disk_106") {
      const tinyxml2::XMLElement* owner = disk->FirstChildElement("Array_Name");
      EXPECT_TRUE(owner == nullptr || owner->GetText() == nullptr) << disk->Attribute("id") << " is in an array";
    }
  }
  EXPECT_EQ(cacheNames, (Lines{diskNames["disk_105"], diskNames["disk_106"]}));

  // Rendered for a browser: both SSDs read "SSD cache" of Data; SSD 7 is still free.
  doc->SetSession(true, "0123456789abcdef0123456789abcdef");
  tinyxml2::XMLPrinter printer;
  doc->Print(&printer);
  zb::render::PageRenderer renderer(std::string(ZB_SOURCE_DIR) + "/webguiroot");
  const zb::render::RenderResult page = renderer.Render(printer.CStr());
  ASSERT_EQ(page.outcome, zb::render::RenderResult::Outcome::kRendered) << page.reason;
  const std::string cacheCells = R"(<td class="zb-disk-state">SSD cache</td><td class="zb-disk-array">Data</td>)";
  size_t count = 0;
  for (size_t at = page.Html().find(cacheCells); at != std::string::npos; at = page.Html().find(cacheCells, at + 1)) ++count;
  EXPECT_EQ(count, 2u);
  const size_t row = page.Html().find("ZBT00007");
  ASSERT_NE(row, std::string::npos);
  const std::string ssd7 = page.Html().substr(row, page.Html().find("</tr>", row) - row);
  EXPECT_NE(ssd7.find(R"(<td class="zb-disk-state">Uninitialized</td><td class="zb-disk-array"></td>)"), std::string::npos)
      << ssd7;
}

TEST_F(CacheTest, AttachmentChecksAnswerWithTheirTexts) {
  struct Case {
    const char* what;
    Params form;
    Lines messages;
  };
  Params noArray = Form("Data", {5});
  noArray.erase("sourceid");
  Params unknownDisk = Form("Data", {5});
  unknownDisk["check_1"] = "disk_fff";
  Params lowerCase = Form("Data", {5});
  lowerCase["cache"] = "accelerated";
  Params noCapacity = Form("Data", {5});
  noCapacity.erase("capacity");
  Params overflow = Form("Data", {5}, "18446744073710");
  Params tooSmall = Form("Data", {5}, "100");   // 100 MB, below the 1 GB minimum
  Params tooLarge = Form("Data", {5}, "2000000");
  Params letters = Form("Data", {5}, "12a");
  Params zero = Form("Data", {5}, "0");
  Params hdd = Form("Data", {0});                // a member of the array itself
  const Case cases[] = {
      {"no array", noArray, {"error: Parameter error."}},
      {"an unknown disk", unknownDisk, {"error: Disk does not exist."}},
      {"a policy in lower case", lowerCase, {"info: "}},
      {"no capacity field", noCapacity, {"info: "}},
      {"a capacity whose product overflows", overflow, {"error: Invalid capacity value."}},
      {"below the driver's minimum", tooSmall, {"error: Invalid capacity value."}},
      {"above the driver's maximum", tooLarge, {"error: Invalid capacity value."}},
      {"letters", letters, {"error: Invalid capacity value."}},
      {"zero", zero, {"error: Invalid capacity value."}},
      {"a member of the array: the probe fails", hdd, {"error: Parameter error."}},
  };
  for (const Case& c : cases) {
    Doc doc = Arrman(c.form);
    EXPECT_EQ(Messages(doc.get()), c.messages) << c.what;
    EXPECT_TRUE(Caches().empty()) << c.what;
  }
  // The driver refuses a second cache for one array: the model's text as an error.
  ASSERT_EQ(Messages(Arrman(Form("Data", {5})).get()), Lines{"info: Array 'Data' has added a cache successfully."});
  Doc doc = Arrman(Form("Data", {6}));
  EXPECT_EQ(Messages(doc.get()), Lines{"error: Failed to added a cache to Array 'Data'."});
  EXPECT_EQ(Caches().size(), 1u);
}

TEST_F(CacheTest, MoreThanSixtyFourDisksAreRefusedBeforeAnyRecord) {
  Params form = Form("Data", {5});
  for (int i = 0; i < 65; ++i) form["check_x" + std::to_string(100 + i)] = "disk_105";
  Doc doc = Arrman(form);
  EXPECT_EQ(Messages(doc.get()), Lines{std::string("error: ") + kTooManyCacheDisksText});
  EXPECT_TRUE(Caches().empty());
}

TEST_F(CacheTest, DiskOrderFollowsTheFieldNamesAsText) {
  // check_10 sorts before check_2: the unknown disk stops the attachment before the uninitialised
  // SSD 7 of check_2 is touched.
  Params form = Form("Pair", {});
  form["check_2"] = "disk_107";
  form["check_10"] = "disk_fff";
  EXPECT_EQ(Messages(Arrman(form).get()), Lines{"error: Disk does not exist."});
  EXPECT_NE(devinfo::DiskFlags(RaidSystem::GetInstance()->FindDisk(0x107)->info) & 0x10000, 0u);
  // In the other order the SSD is initialised first, and stays so after the stop.
  form["check_10"] = "disk_107";
  form["check_2"] = "disk_fff";
  EXPECT_EQ(Messages(Arrman(form).get()), Lines{"error: Disk does not exist."});
  EXPECT_EQ(devinfo::DiskFlags(RaidSystem::GetInstance()->FindDisk(0x107)->info) & 0x10000, 0u);
  // Two SSDs with the write-back policy and a trimmed capacity of 2000 MB.
  form["check_2"] = "disk_106";
  form["cache"] = "Optimized";
  form["capacity"] = " 2000 ";
  EXPECT_EQ(Messages(Arrman(form).get()), Lines{"info: Array 'Pair' has added a cache successfully."});
  const std::vector<NvlCcsInfo> caches = Caches();
  ASSERT_EQ(caches.size(), 1u);
  EXPECT_EQ(caches[0].policy, 2);
  EXPECT_EQ(caches[0].array_id, ArrayId("Pair"));
}

// Removing a write-back cache that still holds data is taken and finished later: the page answers
// it as information; a removal the controller refuses stays an error.
TEST_F(CacheTest, DeferredCacheRemovalIsInformation) {
  Params form = Form("Pair", {5, 6});
  form["cache"] = "Optimized";
  ASSERT_EQ(Messages(Arrman(form).get()), Lines{"info: Array 'Pair' has added a cache successfully."});
  EXPECT_EQ(Messages(Arrman({{"func", "DelCC"}, {"devid", ArrayParam("Pair")}}).get()),
            Lines{"info: Cache is dirty now. It will be removed when all data are synchronized to ZephonCache."});
  ASSERT_EQ(Messages(Arrman(Form("Data", {7})).get()), Lines{"info: Array 'Data' has added a cache successfully."});
  EXPECT_EQ(Messages(Arrman({{"func", "DelCC"}, {"devid", ArrayParam("Data")}}).get()),
            Lines{"info: Cache has been removed from Array 'Data' successfully."});
  ASSERT_EQ(nvlsim_fail_call("nvl_delete_cc", 1), 0) << nvlsim_last_error();
  const Lines refused = Messages(Arrman({{"func", "DelCC"}, {"devid", ArrayParam("Pair")}}).get());
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].rfind("error: ", 0), 0u) << refused[0];
}

TEST_F(CacheTest, PageListsTheSsdsThatCanServe) {
  Doc doc = Arrman({{"func", "ShowCache"}, {"devid", ArrayParam("Data")}});
  ASSERT_NE(At(doc.get(), "nvl_raid/Array"), nullptr) << (Messages(doc.get()).empty() ? "" : Messages(doc.get())[0]);
  const tinyxml2::XMLElement* array = At(doc.get(), "nvl_raid/Array");
  EXPECT_EQ(std::string(array->Attribute("id")), ArrayParam("Data"));
  EXPECT_EQ(views_test::ChildText(array, "name"), "Data");
  EXPECT_EQ(views_test::ChildText(array, "type"), "RAID 5");
  EXPECT_EQ(arrays_test::DiskIds(At(doc.get(), "nvl_raid/disks")), (Lines{"disk_105", "disk_106", "disk_107"}));
}

TEST_F(CacheTest, PageRefusals) {
  Doc doc = Arrman({{"func", "ShowCache"}, {"devid", "arr_fff"}});
  EXPECT_EQ(Messages(doc.get()), Lines{"error: There is no array."});
  // At the maximum the page is refused before "devid" is looked at.
  ASSERT_EQ(Messages(Arrman(Form("Data", {5})).get())[0].rfind("info: ", 0), 0u);
  ASSERT_EQ(Messages(Arrman(Form("Pair", {6})).get())[0].rfind("info: ", 0), 0u);
  doc = Arrman({{"func", "ShowCache"}, {"devid", "arr_fff"}});
  EXPECT_EQ(Messages(doc.get()),
            Lines{"error: You can't create any cache,  the HBA only support up to 2 cache(s)."});
  // A controller without cache support: the capabilities cannot be read.
  Use("nocache", CacheScenario(""));
  doc = Arrman({{"func", "ShowCache"}, {"devid", ArrayParam("Data")}});
  ASSERT_EQ(Messages(doc.get()).size(), 1u);
  EXPECT_EQ(Messages(doc.get())[0].rfind("error: ", 0), 0u) << Messages(doc.get())[0];
}

TEST_F(CacheTest, GenerationTwoAttachesAndRefusesAlike) {
  ASSERT_EQ(RaidSystemTestAccess::Generation(*RaidSystem::GetInstance()), 3);
  Use("gen2", CacheScenario(kCacheLimits, "0x02000000"));
  ASSERT_EQ(RaidSystemTestAccess::Generation(*RaidSystem::GetInstance()), 2);
  Params unknownDisk = Form("Data", {5});
  unknownDisk["check_1"] = "disk_fff";
  EXPECT_EQ(Messages(Arrman(unknownDisk).get()), Lines{"error: Disk does not exist."});
  EXPECT_EQ(Messages(Arrman(Form("Data", {5})).get()), Lines{"info: Array 'Data' has added a cache successfully."});
  EXPECT_EQ(Caches().size(), 1u);
}

}  // namespace

}  // namespace zb
