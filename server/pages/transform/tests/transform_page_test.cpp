// Expansion and migration against the simulated machine: the target form, a transform request for
// each level change the driver takes, the refusals with their texts, DV mode switched off first,
// and the transform running to its end as the simulated clock advances.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nvlio/nvlio.h"
#include "nvlio/nvlsim.h"
#include "server/core/access/user_record.h"
#include "server/model/device_record.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_array.h"
#include "server/model/raid_system.h"
#include "server/model/storage_device.h"
#include "server/model/tests/sim_session.h"
#include "server/pages/arrays/array_manager.h"
#include "server/pages/arrays/tests/arrays_test_support.h"
#include "server/pages/create/tests/create_test_support.h"
#include "server/pages/recovery/recovery_page.h"
#include "server/pages/transform/transform_page.h"
#include "server/views/tests/views_test_support.h"
#include "server/model/tests/raid_system_test_access.h"

namespace zb {

namespace {

using arrays_test::ArrayNamed;
using arrays_test::At;
using arrays_test::Messages;

// Eight 1000 GB disks (disk 7 uninitialised), a RAID 5 "Data" on disks 0 to 2.
std::string Scenario(const std::string& version = "0x02010000") {
  // The member lists are indexes into the eight disks, and disks 3 to 6 stay free as expansion
  // candidates.
  std::string text = model_test::ScenarioText(8, {{"RAID 5", "Data", "[0, 1, 2]", 0, ""}}, "", "", version);
  const std::string key = "\"serial\": \"ZBT00007\"";
  // The flag is spliced in as text right after the serial of disk 7, so the key must match the
  // generated scenario exactly, spaces included.
  text.insert(text.find(key) + key.size(), ", \"uninitialized\": true");
  return text;
}

// Runs each test on a simulated system that starts with the scenario above. The helpers build
// requests from the live model, so ids are read from it and not written into the tests. Requests
// go in through the array page or, with Recman, through the recovery page, and the tests then
// check both the answer and the model behind it.
class TransformTest : public create_test::PageTest {
 protected:
  TransformTest() : PageTest("transform", zb::Scenario()) {}
  void RegisterPages() override { RegisterTransformPages(); }
  // Sends the parameters to the recovery page in a session with the given rights. The default
  // allows array work; passing 0 tests the refusal.
  static Doc Recman(const Params& params, uint32_t rights = ArrayRights) {
    auto request = arrays_test::Request(params);
    SessionInfo session = arrays_test::Session(rights);
    return Doc(ManageRecovery(arrays_test::Handler(), request.get(), &session));
  }
  // Searches the current device list at each call, so the tests ask again after Use or Refresh
  // instead of keeping a pointer. Empty slots are skipped, and null means that no array has the
  // name.
  static RaidArray* Named(const char* name) {
    for (StorageDevice* device : RaidSystem::GetInstance()->Arrays()) {
      if (device != nullptr && device->identifier == name) return static_cast<RaidArray*>(device);
    }
    return nullptr;
  }
  // Writes the id of "Data" as the pages expect it, in lower-case hexadecimal: 255 would become
  // "arr_ff". The array must exist, since the result of the lookup is used unchecked.
  static std::string SourceParam() {
    char id[32];
    std::snprintf(id, sizeof id, "arr_%x", Named("Data")->id);
    return id;
  }
  // Builds a complete create request, which the refusal tests then damage in one place. Disks are
  // given by their index in the scenario, so 7 stands for the uninitialised one.
  static Params Form(const char* type, std::vector<int> disks) {
    Params form = {{"func", "CreateTransform"}, {"sourceid", SourceParam()}, {"arraytype", type},
                   {"arrayname", "Grown"},      {"capacity", "Maximum"}};
    CheckDisks(&form, disks);
    return form;
  }
};

// 1953125 sectors of 512 bytes are exactly 1,000,000,000 bytes, so 1000; one sector fewer is
// 999,999,488 bytes, which must give 999 and not round up.
TEST(TransformCapacity, MegabytesDropTheFraction) {
  EXPECT_EQ(TransformSourceMegabytes(1953125), 1000u);
  EXPECT_EQ(TransformSourceMegabytes(1953124), 999u);
  EXPECT_EQ(TransformSourceMegabytes(0), 0u);
  // The expected value is worked out from quotient and remainder separately, because UINT64_MAX *
  // 512 would overflow in the test itself. The remainder is below 1,000,000, so its product with
  // 512 fits easily.
  EXPECT_EQ(TransformSourceMegabytes(UINT64_MAX), UINT64_MAX / 1000000 * 512 + (UINT64_MAX % 1000000) * 512 / 1000000);
}

TEST_F(TransformTest, FormShowsTheSourceAndTheCandidates) {
  Doc doc = Arrman({{"func", "ShowTransform"}, {"devid", SourceParam()}, {"targettype", "RAID 5"}});
  const tinyxml2::XMLElement* transform = At(doc.get(), "nvl_raid/transform");
  ASSERT_NE(transform, nullptr) << (Messages(doc.get()).empty() ? "" : Messages(doc.get())[0]);
  // Compares the whole list, so an added, missing or reordered element fails here.
  EXPECT_EQ(views_test::ChildNames(transform),
            (Lines{"source_name", "source_id", "source_capacity", "target_type", "default_target_name"}));
  EXPECT_EQ(views_test::ChildText(transform, "source_name"), "Data");
  EXPECT_EQ(views_test::ChildText(transform, "source_id"), SourceParam());
  EXPECT_EQ(views_test::ChildText(transform, "source_capacity"),
            std::to_string(TransformSourceMegabytes(devinfo::Capacity(Named("Data")->info))));
  EXPECT_EQ(views_test::ChildText(transform, "target_type"), "RAID 5");
  EXPECT_NE(views_test::ChildText(transform, "default_target_name"), "");
  const std::vector<std::string> disks = arrays_test::DiskIds(At(doc.get(), "nvl_raid/disks"));
  // The id text is the scenario index plus 100, so this is disk 3, the first one outside the
  // source.
  EXPECT_NE(std::find(disks.begin(), disks.end(), "disk_103"), disks.end());
  EXPECT_NE(At(doc.get(), "cacheindex/raid5/through"), nullptr);
  EXPECT_NE(At(doc.get(), "minblocksize"), nullptr);

  // The source's own disks are marked, so that the form starts with them chosen; free disks are not.
  std::map<std::string, std::string> marks;
  // A missing mark is stored as an empty string. Looking up a disk that is not listed would give
  // the same, which the search for disk_103 above has already ruled out.
  for (const tinyxml2::XMLElement* disk = At(doc.get(), "nvl_raid/disks")->FirstChildElement("disk");
       disk != nullptr; disk = disk->NextSiblingElement("disk")) {
    const char* mark = disk->Attribute("source");
    marks[disk->Attribute("id")] = mark != nullptr ? mark : "";
  }
  EXPECT_EQ(marks["disk_100"], "1");
  EXPECT_EQ(marks["disk_101"], "1");
  EXPECT_EQ(marks["disk_102"], "1");
  EXPECT_EQ(marks["disk_103"], "");

  // The level name must match in case, the target type must be present and the id must name an
  // existing array. All three failures give the same message.
  for (const Params& bad : {Params{{"func", "ShowTransform"}, {"devid", SourceParam()}, {"targettype", "raid 5"}},
                            Params{{"func", "ShowTransform"}, {"devid", SourceParam()}},
                            Params{{"func", "ShowTransform"}, {"devid", "arr_fff"}, {"targettype", "RAID 5"}}}) {
    EXPECT_EQ(Messages(Arrman(bad).get()), Lines{"error: Parameter error."});
  }
}

// A RAID 1/0 is built from member arrays, so its disks are found only by going down through them.
// The test hands MarkSourceMembers a list made by hand instead of asking for the form.
TEST_F(TransformTest, TheDisksOfACompositeSourceAreMarkedThroughItsMemberArrays) {
  Use("composite", model_test::ScenarioText(8, {{"RAID 5", "Data", "[0, 1, 2]", 0, ""},
                                                {"RAID 1/0", "Mirror", "[3, 4, 5, 6]", 0, ""}}));
  RaidArray* mirror = Named("Mirror");
  ASSERT_NE(mirror, nullptr);
  tinyxml2::XMLDocument doc;
  tinyxml2::XMLElement* disks = doc.NewElement("disks");
  // Disks 0 and 7 lie outside the mirror and must stay unmarked: 0 belongs to the other array and
  // 7 to none.
  for (int i : {0, 3, 4, 5, 6, 7}) {
    tinyxml2::XMLElement* disk = doc.NewElement("disk");
    disk->SetAttribute("id", ("disk_" + std::to_string(100 + i)).c_str());
    disks->InsertEndChild(disk);
  }
  // An element that is not a disk and has no id; the marking has to pass over it.
  disks->InsertEndChild(doc.NewElement("dev_ref"));
  MarkSourceMembers(disks, mirror);
  Lines marked;
  for (const tinyxml2::XMLElement* disk = disks->FirstChildElement("disk"); disk != nullptr;
       disk = disk->NextSiblingElement("disk")) {
    // With a second argument, Attribute returns the text only when it equals that value, so only
    // disks marked "1" are collected.
    if (disk->Attribute("source", "1")) marked.push_back(disk->Attribute("id"));
  }
  EXPECT_EQ(marked, (Lines{"disk_103", "disk_104", "disk_105", "disk_106"}));
  // Neither a missing list nor a missing source may crash the call.
  MarkSourceMembers(nullptr, mirror);
  MarkSourceMembers(disks, nullptr);
}

TEST_F(TransformTest, EachLevelChangeCreatesTheDestination) {
  struct Case {
    const char* type;
    std::vector<int> disks;
  };
  const Case cases[] = {
      {"RAID 5", {0, 1, 2, 3}},
      {"RAID 6", {0, 1, 2, 3}},
      {"RAID 0", {0, 1, 2}},
      {"RAID 3", {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    // A fresh system for each level, because a successful request leaves "Data" migrating and its
    // disks taken.
    Use("transform", zb::Scenario());
    Doc doc = Arrman(Form(c.type, c.disks));
    const Lines messages = Messages(doc.get());
    ASSERT_EQ(messages.size(), 1u) << c.type;
    // rfind with position 0 looks at the start of the text only, which makes this a prefix test.
    EXPECT_EQ(messages[0].rfind("info: OCE/ORLM destination ", 0), 0u) << c.type << ": " << messages[0];
    EXPECT_NE(messages[0].find("has been created successfully"), std::string::npos) << messages[0];
  }
}

TEST_F(TransformTest, RefusalsNameTheReason) {
  struct Case {
    const char* what;
    Params form;
    const char* message;
  };
  Params noSource = Form("RAID 5", {0, 1, 2, 3});
  noSource.erase("sourceid");
  Params zero = Form("RAID 5", {0, 1, 2, 3});
  zero["capacity"] = "0";
  Params unknown = Form("RAID 5", {0, 1, 2, 3});
  // Two members are added to a form that is otherwise valid: check_8 names disk 7, which exists
  // but is uninitialised, and check_9 names a disk that does not exist. The good one comes first,
  // so the request fails only after disk 7 has been dealt with.
  unknown["check_9"] = "disk_fff";
  unknown["check_8"] = "disk_107";
  const Case cases[] = {
      {"no source", noSource, "error: Parameter error."},
      {"a capacity of 0", zero, "error: Parameter error."},
      {"an unknown member after an uninitialised one", unknown, "error: Disk does not exist."},
  };
  for (const Case& c : cases) {
    // These requests stop before a destination is created, so all of them can run on the same
    // system.
    EXPECT_EQ(Messages(Arrman(c.form).get()), Lines{c.message}) << c.what;
  }
  // The uninitialised disk before the unknown one was initialised and stays so.
  EXPECT_FALSE(Uninitialised(7));
  // The driver refuses more members than the level takes: the model's text as an error.
  Doc doc = Arrman(Form("RAID 1", {0, 1, 2}));
  ASSERT_EQ(Messages(doc.get()).size(), 1u);
  EXPECT_EQ(Messages(doc.get())[0].rfind("error: ", 0), 0u) << Messages(doc.get())[0];
  // A level the source's own disks cannot hold (RAID 6 on the three disks of a RAID 5) is refused
  // for what it is, not as a capacity of 0M.
  doc = Arrman(Form("RAID 6", {0, 1, 2}));
  EXPECT_EQ(Messages(doc.get()),
            Lines{"error: The controller cannot build an array of this level on these disks. Need more disks."});
}

// Follows one migration from the request to the larger array. The new member is the uninitialised
// disk 7, so the request also has to initialise it. The clock moves only when the test advances
// it, which keeps the half-way check repeatable.
TEST_F(TransformTest, ExpansionRunsToItsEndAsTheClockAdvances) {
  // Taken before the request, since the source grows once the migration has ended.
  const uint64_t before = devinfo::Capacity(Named("Data")->info);
  Doc doc = Arrman(Form("RAID 5", {0, 1, 2, 7}));
  ASSERT_EQ(Messages(doc.get()).size(), 1u);
  ASSERT_EQ(Messages(doc.get())[0].rfind("info: ", 0), 0u) << Messages(doc.get())[0];
  // One action: the destination is created and the migration started at once.
  const std::string started = " Start expanding/migrating successfully.";
  const std::string message = Messages(doc.get())[0];
  // Guards the substr below, whose start would wrap around if the message were shorter than the
  // expected ending.
  ASSERT_GE(message.size(), started.size());
  EXPECT_EQ(message.substr(message.size() - started.size()), started) << message;
  EXPECT_FALSE(Uninitialised(7));
  ASSERT_NE(Named("Data")->transformTarget, nullptr);
  EXPECT_TRUE(Named("Data")->HasFlags(ArrayStateBit::Transforming));
  // A second start is refused: the migration runs already; it ends as the clock advances.
  doc = Arrman({{"func", "ContinueTransform"}, {"devid", SourceParam()}});
  EXPECT_EQ(Messages(doc.get()), Lines{"error: Failed to start expanding/migrating."});
  // The clock counts milliseconds, so this is ten minutes: long enough to make progress, too short
  // to finish.
  ASSERT_EQ(nvlsim_advance_clock(600ull * 1000), 0);
  // The model shows the simulator's new state only after a refresh.
  RaidSystem::GetInstance()->Refresh();
  EXPECT_NE(Named("Data")->transformTarget, nullptr) << "still running half way";
  // Four more hours, enough for the rest of the migration.
  ASSERT_EQ(nvlsim_advance_clock(4ull * 3600 * 1000), 0);
  RaidSystem::GetInstance()->Refresh();
  RaidArray* data = Named("Data");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->transformTarget, nullptr);
  // RAID 5 spends one disk's worth of space on parity: three disks hold two disks of data and four
  // hold three. Half the old capacity is therefore one disk, and three times that is the new size.
  EXPECT_EQ(devinfo::Capacity(data->info), before / 2 * 3);
}

TEST_F(TransformTest, TheRecoveryPageReachesTheFormAndTheRequest) {
  // The form, and its refusal answered with the array page rather than the recovery list.
  Doc doc = Recman({{"func", "ShowTransform"}, {"devid", SourceParam()}, {"targettype", "RAID 5"}});
  ASSERT_NE(At(doc.get(), "nvl_raid/transform"), nullptr);
  EXPECT_EQ(views_test::ChildText(At(doc.get(), "nvl_raid/transform"), "source_name"), "Data");
  doc = Recman({{"func", "ShowTransform"}, {"devid", SourceParam()}, {"targettype", "raid 5"}});
  EXPECT_EQ(Messages(doc.get()), Lines{"error: Parameter error."});
  // The array list is present and the recovery list absent, which tells the two pages apart.
  EXPECT_NE(At(doc.get(), "nvl_raid/logicals"), nullptr);
  EXPECT_EQ(At(doc.get(), "nvl_raid/recovers"), nullptr);

  // The request creates the destination and answers with the array page.
  doc = Recman(Form("RAID 5", {0, 1, 2, 3}));
  ASSERT_EQ(Messages(doc.get()).size(), 1u);
  EXPECT_EQ(Messages(doc.get())[0].rfind("info: OCE/ORLM destination ", 0), 0u) << Messages(doc.get())[0];
  EXPECT_NE(At(doc.get(), "nvl_raid/logicals"), nullptr);
  EXPECT_NE(Named("Data")->transformTarget, nullptr);

  // Without an array right neither is done: the recovery list with the refusal.
  Use("transform", zb::Scenario());
  doc = Recman(Form("RAID 5", {0, 1, 2, 3}), 0);
  EXPECT_EQ(Messages(doc.get()), Lines{"error: Insufficient privilege!"});
  EXPECT_NE(At(doc.get(), "nvl_raid/recovers"), nullptr);
  EXPECT_EQ(Named("Data")->transformTarget, nullptr);
}

TEST_F(TransformTest, EarlierGenerationsUseTheirRecord) {
  // The usual scenario's driver version gives generation 3 and 0x02000000 gives 2. Both are
  // asserted, so the test cannot silently run on the generation that the other tests already
  // cover.
  ASSERT_EQ(RaidSystemTestAccess::Generation(*RaidSystem::GetInstance()), 3);
  Use("transform2", zb::Scenario("0x02000000"));
  ASSERT_EQ(RaidSystemTestAccess::Generation(*RaidSystem::GetInstance()), 2);
  Doc doc = Arrman(Form("RAID 5", {0, 1, 2, 3}));
  ASSERT_EQ(Messages(doc.get()).size(), 1u);
  EXPECT_EQ(Messages(doc.get())[0].rfind("info: OCE/ORLM destination ", 0), 0u) << Messages(doc.get())[0];
}

TEST_F(TransformTest, ADvModeDriverSwitchesTheSourceOffAndGoesOn) {
  // Replaces the head of the usual scenario with one whose driver reports DV mode 2, and keeps
  // everything from "controllers" on. The position found in one call's text fits the other's
  // because both calls build the same string.
  Use("dv", R"({"clock": "manual", "drivers": [{"name": "nvliop", "version": "0x02010000", "dv_mode": 2, )" +
                zb::Scenario().substr(zb::Scenario().find("\"controllers\"")));
  // Kind 2 makes the page address the array by its device id; kind 1 would go by its OS target.
  ASSERT_EQ(RaidSystem::GetInstance()->DvModeKind(), 2);
  // The source is not in DV mode: switching it off is still sent, and succeeds.
  Doc doc = Arrman(Form("RAID 5", {0, 1, 2, 7}));
  ASSERT_EQ(Messages(doc.get()).size(), 1u);
  EXPECT_EQ(Messages(doc.get())[0].rfind("info: ", 0), 0u) << Messages(doc.get())[0];
}

}  // namespace

}  // namespace zb
