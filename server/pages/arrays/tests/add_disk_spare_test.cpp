// Adding a disk to a critical array and the spare pool against the simulated machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nvlio/nvlsim.h"
#include "server/core/access/user_record.h"
#include "server/pages/arrays/array_manager.h"
#include "server/pages/arrays/spare_pool.h"
#include "server/pages/arrays/tests/arrays_test_support.h"
#include "server/views/tests/views_test_support.h"

namespace zb {

namespace {

using arrays_test::ArrayNamed;
using arrays_test::At;
using arrays_test::DiskIds;
using arrays_test::Messages;
using Doc = std::unique_ptr<PageDocument>;
using Lines = std::vector<std::string>;

// Disk ids of the scenario: disk i is disk_(0x100 + i).
constexpr const char* kCriticalArray = "arr_10001";
constexpr const char* kNormalArray = "arr_10000";
constexpr const char* kRebuildingArray = "arr_10002";
constexpr const char* kSpare = "disk_117";        // disk 23
constexpr const char* kUninitialised = "disk_118";  // disk 24
constexpr const char* kLegacy = "disk_119";       // disk 25

class ArrayStatesMachine : public views_test::ModelTest {
 protected:
  const char* Scenario() const override { return "array-states.json"; }
  void SetUp() override {
    Reload();
    ModelTest::SetUp();
  }
  Doc Arrman(const std::map<std::string, std::string>& params) { return arrays_test::Arrman(params); }
  Doc Spareman(const std::map<std::string, std::string>& params, uint32_t rights = SpareRights) {
    auto request = arrays_test::Request(params);
    SessionInfo session = arrays_test::Session(rights);
    return Doc(ManageSparePool(arrays_test::Handler(), request.get(), &session));
  }
  static std::string State(const PageDocument* doc, const char* name) {
    const tinyxml2::XMLElement* array = ArrayNamed(doc, name);
    return array != nullptr ? array->FirstChildElement("flags")->Attribute("des") : "<gone>";
  }
};

TEST_F(ArrayStatesMachine, AddDiskPageListsTheDisksThatFit) {
  Doc doc = Arrman({{"func", "ShowAddDisk"}, {"devid", kCriticalArray}});
  ASSERT_STREQ(doc->root->Attribute("title"), "Add Disk To Array") << Messages(doc.get()).size();
  EXPECT_EQ(views_test::ChildNames(At(doc.get(), "nvl_raid")), (Lines{"add_disk", "disks"}));
  EXPECT_EQ(views_test::ChildText(At(doc.get(), "nvl_raid/add_disk"), "source_name"), "Critical_R5");
  EXPECT_EQ(views_test::ChildText(At(doc.get(), "nvl_raid/add_disk"), "source_id"), kCriticalArray);
  const Lines ids = DiskIds(At(doc.get(), "nvl_raid/disks"));
  EXPECT_FALSE(ids.empty());
  for (const char* member : {"disk_102", "disk_103", "disk_100"}) {
    EXPECT_EQ(std::find(ids.begin(), ids.end(), member), ids.end()) << member;
  }
  // An array that is healthy or busy, or no array at all, cannot take a disk.
  for (const char* devid : {kNormalArray, kRebuildingArray, "arr_0", "arr_fff"}) {
    doc = Arrman({{"func", "ShowAddDisk"}, {"devid", devid}});
    EXPECT_STREQ(doc->root->Attribute("title"), "Array Management") << devid;
    EXPECT_EQ(Messages(doc.get()), Lines{"error: Parameter error."}) << devid;
  }
}

TEST_F(ArrayStatesMachine, AddDiskStartsTheRebuild) {
  Doc doc = Arrman({{"func", "AddDiskToArray"}, {"sourceid", kCriticalArray}, {"targetid", kSpare}});
  ASSERT_EQ(Messages(doc.get()).size(), 1u);
  EXPECT_EQ(Messages(doc.get())[0].rfind("info: Disk '", 0), 0u) << Messages(doc.get())[0];
  EXPECT_EQ(Messages(doc.get())[0].find('"'), std::string::npos);
  // The page says what happens next, and names the disk by its label.
  const std::string next = " The rebuild onto the disk has started. Disk: 1/24 ZB-HD500S.";
  const std::string message = Messages(doc.get())[0];
  ASSERT_GT(message.size(), next.size());
  EXPECT_EQ(message.substr(message.size() - next.size()), next) << message;
  EXPECT_EQ(State(doc.get(), "Critical_R5").rfind("Rebuilding", 0), 0u) << State(doc.get(), "Critical_R5");
}

TEST_F(ArrayStatesMachine, AddDiskInitialisesALegacyDiskFirst) {
  Doc doc = Arrman({{"func", "AddDiskToArray"}, {"sourceid", kCriticalArray}, {"targetid", kLegacy}});
  ASSERT_EQ(Messages(doc.get()).size(), 1u);
  EXPECT_EQ(Messages(doc.get())[0].rfind("info: ", 0), 0u) << Messages(doc.get())[0];
  EXPECT_EQ(State(doc.get(), "Critical_R5").rfind("Rebuilding", 0), 0u);
}

TEST_F(ArrayStatesMachine, AddDiskRefusals) {
  struct {
    std::map<std::string, std::string> params;
    const char* message;
  } cases[] = {
      {{{"targetid", "disk_11c"}}, "error: Parameter error."},
      {{{"sourceid", "arr_fff"}, {"targetid", "disk_11c"}}, "error: Parameter error."},
      {{{"sourceid", kCriticalArray}}, "error: Parameter error."},
      {{{"sourceid", kCriticalArray}, {"targetid", "disk_0"}}, "error: Parameter error."},
      {{{"sourceid", kCriticalArray}, {"targetid", "disk_fff"}}, "error: Disk does not exist."},
  };
  for (auto& c : cases) {
    c.params["func"] = "AddDiskToArray";
    Doc doc = Arrman(c.params);
    EXPECT_EQ(Messages(doc.get()), Lines{c.message});
    EXPECT_EQ(State(doc.get(), "Critical_R5"), "Critical");
  }
  // The initialisation of an uninitialised disk fails: it is not added, and the error names it.
  ASSERT_EQ(nvlsim_fail_call("nvl_init_disks", 1), 0) << nvlsim_last_error();
  Doc doc = Arrman({{"func", "AddDiskToArray"}, {"sourceid", kCriticalArray}, {"targetid", kUninitialised}});
  ASSERT_EQ(Messages(doc.get()).size(), 1u);
  EXPECT_EQ(Messages(doc.get())[0].rfind("error: Failed to initialize device '", 0), 0u) << Messages(doc.get())[0];
  EXPECT_EQ(State(doc.get(), "Critical_R5"), "Critical");
}

// A RAID 5 that lost a disk during its background initialisation: the added disk starts no task,
// and the page says so and what to press.
// Writes a scenario to a temporary file once and returns its path.
std::string WriteScenario(const std::string& json) {
  char name[] = "/tmp/zb_pages_arrays_XXXXXX";
  const int fd = mkstemp(name);
  if (fd >= 0) {
    const ssize_t written = ::write(fd, json.data(), json.size());
    (void)written;
    ::close(fd);
  }
  return std::string(name);
}

const char* InterruptedInitScenario() {
  static const std::string path = WriteScenario(
      R"({"clock":"manual","drivers":[{"name":"nvliop","version":"0x02010000","controllers":[{"scsi_port":0,)"
      R"("model":"ZephonBay 5805A","channels":4,"parameters":{"Auto Rebuild":0},"disks":[)"
      R"({"channel":0,"model":"ZB-HD1000S","serial":"ZV1","capacity_gb":1000},)"
      R"({"channel":1,"model":"ZB-HD1000S","serial":"ZV2","capacity_gb":1000},)"
      R"({"channel":2,"model":"ZB-HD1000S","serial":"ZV3","capacity_gb":1000},)"
      R"({"channel":3,"model":"ZB-HD1000S","serial":"ZV4","capacity_gb":1000}],)"
      R"("arrays":[{"name":"Vault","level":"RAID 5","members":[0,1,2],"need_init":true,)"
      R"("task":{"kind":"init","progress":3000,"running":true}}]}]}]})");
  return path.c_str();
}

class InterruptedInitMachine : public ArrayStatesMachine {
 protected:
  const char* Scenario() const override { return InterruptedInitScenario(); }
  void TearDown() override {
    ArrayStatesMachine::TearDown();
    ::unlink(InterruptedInitScenario());  // read at SetUp; nothing of it stays behind
  }
};

TEST_F(InterruptedInitMachine, AddDiskSaysThatNoRebuildStartedAndWhatToPress) {
  uint32_t failed = 0;
  ASSERT_EQ(nvlsim_find_disk("ZV2", &failed), 0);
  ASSERT_EQ(nvlsim_fail_disk(failed), 0);
  Doc doc = Arrman({{"func", "AddDiskToArray"}, {"sourceid", "arr_10000"}, {"targetid", "disk_103"}});
  ASSERT_EQ(Messages(doc.get()).size(), 1u);
  const std::string message = Messages(doc.get())[0];
  const std::string next = " No rebuild started: press 'Initialize' on the array to start it. Disk: 1/4 ZB-HD1000S.";
  ASSERT_GT(message.size(), next.size());
  EXPECT_EQ(message.substr(message.size() - next.size()), next) << message;
  EXPECT_EQ(State(doc.get(), "Vault"), "Critical");
  // What the page names works: the array's initialisation starts its rebuild onto the new disk.
  doc = Arrman({{"func", "Initialize"}, {"devid", "arr_10000"}});
  EXPECT_EQ(State(doc.get(), "Vault").rfind("Rebuilding", 0), 0u) << State(doc.get(), "Vault");
}

TEST_F(ArrayStatesMachine, SparePoolPage) {
  Doc doc = Spareman({});
  EXPECT_STREQ(doc->root->Attribute("title"), "Spare Pool Management");
  EXPECT_EQ(views_test::ChildNames(At(doc.get(), "nvl_raid")), (Lines{"valid_disks", "spare_pool"}));
  EXPECT_EQ(DiskIds(At(doc.get(), "nvl_raid/spare_pool")), Lines{kSpare});
  const Lines candidates = DiskIds(At(doc.get(), "nvl_raid/valid_disks"));
  EXPECT_NE(std::find(candidates.begin(), candidates.end(), kUninitialised), candidates.end());
  EXPECT_NE(std::find(candidates.begin(), candidates.end(), kLegacy), candidates.end());
  EXPECT_EQ(std::find(candidates.begin(), candidates.end(), kSpare), candidates.end());
  EXPECT_EQ(std::find(candidates.begin(), candidates.end(), "disk_100"), candidates.end());  // a member
}

// The page refreshes the model as every page that shows it: its first view after a disk was pulled
// no longer lists it.
TEST_F(ArrayStatesMachine, SparePoolFollowsAPulledSpareAtTheFirstView) {
  Doc before = Spareman({});
  ASSERT_EQ(DiskIds(At(before.get(), "nvl_raid/spare_pool")), Lines{kSpare});
  ASSERT_EQ(nvlsim_pull_disk(0x117), 0);
  Doc after = Spareman({});
  EXPECT_EQ(DiskIds(At(after.get(), "nvl_raid/spare_pool")), Lines{});
}

TEST_F(ArrayStatesMachine, SwitchSpareMovesEveryCheckedDisk) {
  // One spare leaves, the uninitialised disk is prepared and joins; an id no disk has is skipped.
  Doc doc = Spareman({{"func", "SwitchSpare"},
                      {std::string("check_disk_") + (kSpare + 5), "on"},
                      {std::string("check_disk_") + (kUninitialised + 5), "on"},
                      {"check_disk_fff", "on"}});
  ASSERT_EQ(Messages(doc.get()).size(), 1u);
  EXPECT_EQ(Messages(doc.get())[0].rfind("info: ", 0), 0u) << Messages(doc.get())[0];
  EXPECT_EQ(DiskIds(At(doc.get(), "nvl_raid/spare_pool")), Lines{kUninitialised});

  // Nothing ticked: the refusal says so.
  doc = Spareman({{"func", "SwitchSpare"}});
  EXPECT_EQ(Messages(doc.get()), Lines{"error: No disk was ticked: tick the disks to add to or take from the spare pool."});
  // A tick whose id is no device id refuses the whole request: the good tick beside it does not move.
  for (const char* bad : {"check_disk_0", "check_disk_", "check_disk_10x", "check_disk_100000000"}) {
    doc = Spareman({{"func", "SwitchSpare"}, {std::string("check_disk_") + (kUninitialised + 5), "on"}, {bad, "on"}});
    EXPECT_EQ(Messages(doc.get()), Lines{"error: Invalid disk tick '" + std::string(bad) + "': an id of the form name_<n> with n a hexadecimal number up to fffffffe is allowed."});
    EXPECT_EQ(DiskIds(At(doc.get(), "nvl_raid/spare_pool")), Lines{kUninitialised});
  }
}

TEST_F(ArrayStatesMachine, SwitchSpareErrors) {
  // Only the spare rights admit it; other rights may view the page.
  Doc doc = Spareman({{"func", "SwitchSpare"}, {"check_disk_117", "on"}}, ArrayRights | DeviceRights);
  EXPECT_EQ(Messages(doc.get()), Lines{"error: Insufficient privilege!"});
  EXPECT_EQ(DiskIds(At(doc.get(), "nvl_raid/spare_pool")), Lines{kSpare});
  doc = Spareman({}, 0);
  EXPECT_EQ(Messages(doc.get()), Lines{});

  // A legacy disk whose initialisation fails is not added and the error names it; a later disk
  // that succeeds keeps the type error.
  ASSERT_EQ(nvlsim_fail_call("nvl_init_disks", 1), 0);
  doc = Spareman({{"func", "SwitchSpare"}, {"check_disk_117", "on"}, {"check_disk_119", "on"}});
  ASSERT_EQ(Messages(doc.get()).size(), 1u);
  EXPECT_EQ(Messages(doc.get())[0].rfind("error: Failed to initialize device '", 0), 0u) << Messages(doc.get())[0];
  EXPECT_EQ(DiskIds(At(doc.get(), "nvl_raid/spare_pool")), Lines{});
  ASSERT_EQ(nvlsim_fail_call("nvl_add_spare_disk", 1), 0) << nvlsim_last_error();
  doc = Spareman({{"func", "SwitchSpare"}, {"check_disk_118", "on"}, {"check_disk_119", "on"}});
  ASSERT_EQ(Messages(doc.get()).size(), 1u);
  EXPECT_EQ(Messages(doc.get())[0].rfind("error: ", 0), 0u) << Messages(doc.get())[0];
  EXPECT_EQ(DiskIds(At(doc.get(), "nvl_raid/spare_pool")), Lines{kLegacy});
}

// Arrays that leave free space on their disks: a mirror of 100 GB and a RAID 5 of 300 GB over
// 1000 GB disks, and one free disk.
const char* PartlyUsedScenario() {
  static const std::string path = WriteScenario(
      R"({"clock":"manual","drivers":[{"name":"nvliop","version":"0x02010000","controllers":[{"scsi_port":0,)"
      R"("model":"ZephonBay 5805A","channels":6,"parameters":{"Auto Rebuild":0},"disks":[)"
      R"({"channel":0,"model":"ZB-HD1000S","serial":"ZP1","capacity_gb":1000},)"
      R"({"channel":1,"model":"ZB-HD1000S","serial":"ZP2","capacity_gb":1000},)"
      R"({"channel":2,"model":"ZB-HD1000S","serial":"ZP3","capacity_gb":1000},)"
      R"({"channel":3,"model":"ZB-HD1000S","serial":"ZP4","capacity_gb":1000},)"
      R"({"channel":4,"model":"ZB-HD1000S","serial":"ZP5","capacity_gb":1000},)"
      R"({"channel":5,"model":"ZB-HD1000S","serial":"ZP6","capacity_gb":1000}],)"
      R"("arrays":[{"name":"Small","level":"RAID 1","members":[0,1],"capacity_gb":100},)"
      R"({"name":"Part","level":"RAID 5","members":[2,3,4],"capacity_gb":300}]}]}]})");
  return path.c_str();
}

class PartlyUsedMachine : public ArrayStatesMachine {
 protected:
  const char* Scenario() const override { return PartlyUsedScenario(); }
  void TearDown() override {
    ArrayStatesMachine::TearDown();
    ::unlink(PartlyUsedScenario());  // read at SetUp; nothing of it stays behind
  }
};

TEST_F(PartlyUsedMachine, SparePoolOffersNoMemberOfAnArrayAndNamesARefusedDiskByItsLabel) {
  Doc doc = Spareman({});
  std::vector<std::string> offered;
  for (const std::string& id : DiskIds(At(doc.get(), "nvl_raid/valid_disks"))) offered.push_back(id);
  uint32_t free = 0;
  ASSERT_EQ(nvlsim_find_disk("ZP6", &free), 0);
  EXPECT_EQ(offered, Lines{"disk_" + arrays_test::Hex(free)});

  // A member posted anyway (an old page, a hand-made request) is refused by the driver; the
  // refusal names the disk as the pages do.
  for (const char* serial : {"ZP1", "ZP4"}) {
    uint32_t member = 0;
    ASSERT_EQ(nvlsim_find_disk(serial, &member), 0);
    doc = Spareman({{"func", "SwitchSpare"}, {"check_disk_" + arrays_test::Hex(member), "on"}});
    ASSERT_EQ(Messages(doc.get()).size(), 1u) << serial;
    const std::string message = Messages(doc.get())[0];
    EXPECT_EQ(message.rfind("error: ", 0), 0u) << message;
    const std::string label = " ZB-HD1000S.";
    ASSERT_GT(message.size(), label.size());
    EXPECT_EQ(message.substr(message.size() - label.size()), label) << message;
    EXPECT_NE(message.find(" It is possible in use. Disk: 1/"), std::string::npos) << message;
    EXPECT_EQ(DiskIds(At(doc.get(), "nvl_raid/spare_pool")), Lines{}) << serial;
  }
}

// A critical mirror of 500 GB members whose only pool spare holds 200 GB, with auto rebuild off
// (0) or on (1): the spare never takes over, and the card says why whatever auto rebuild says.
class SmallSpareMachine : public ArrayStatesMachine, public ::testing::WithParamInterface<int> {
 protected:
  const char* Scenario() const override {
    static std::string paths[2];
    std::string& path = paths[GetParam()];
    if (path.empty()) {
      path = WriteScenario(
          std::string(R"({"clock":"manual","drivers":[{"name":"nvliop","version":"0x02010000","controllers":[{"scsi_port":0,)"
                      R"("model":"ZephonBay 5805A","channels":4,"parameters":{"Auto Rebuild":)") +
          std::to_string(GetParam()) +
          R"(},"disks":[{"channel":0,"model":"ZB-HD1000S","serial":"ZP1","capacity_gb":1000},)"
          R"({"channel":1,"model":"ZB-HD1000S","serial":"ZP2","capacity_gb":1000},)"
          R"({"channel":2,"model":"ZB-HD200S","serial":"ZP3","capacity_gb":200,"spare":true}],)"
          R"("arrays":[{"name":"Pair","level":"RAID 1","members":[0,1],"capacity_gb":500}]}]}]})");
    }
    return path.c_str();
  }
  void TearDown() override {
    ArrayStatesMachine::TearDown();
    ::unlink(Scenario());
  }
};

TEST_P(SmallSpareMachine, TheCardSaysTheSpareIsTooSmall) {
  uint32_t member = 0;
  ASSERT_EQ(nvlsim_find_disk("ZP2", &member), 0);
  ASSERT_EQ(nvlsim_fail_disk(member), 0);
  Doc doc = Arrman({});
  ASSERT_NE(ArrayNamed(doc.get(), "Pair"), nullptr);
  EXPECT_EQ(State(doc.get(), "Pair").find("ebuilding"), std::string::npos) << State(doc.get(), "Pair");
  const tinyxml2::XMLElement* note = At(doc.get(), "idle_spares/array");
  ASSERT_NE(note, nullptr) << "no note beside the critical array";
  EXPECT_STREQ(note->Attribute("name"), "Pair");
  const std::string spare = note->Attribute("spare") != nullptr ? note->Attribute("spare") : "";
  EXPECT_NE(spare.find("ZB-HD200S"), std::string::npos) << spare;
  EXPECT_STREQ(note->Attribute("small"), "500.00 GB");
}

INSTANTIATE_TEST_SUITE_P(AutoRebuildOffAndOn, SmallSpareMachine, ::testing::Values(0, 1));

}  // namespace

}  // namespace zb
