// zbnode on the device library as the maker ships it: the program needs no function of the
// library beyond the maker's own, starts on the library built without the stand-in's additions
// (build/lib-maker), and still shows a disk that another process failed on the very next page.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/program_launcher.h"
#include "tests/support/zbnode_machine.h"

namespace {

using zb::test::BinaryPath;
using zb::test::HttpResponse;

// The functions of the maker's device library.
const std::set<std::string>& MakerFunctions() {
  static const std::set<std::string> names = {
      "nvl_access_config_reg", "nvl_add_disk_to_array", "nvl_add_spare_disk", "nvl_calc_max_array_capacity",
      "nvl_calc_max_array_capacity_v2", "nvl_create_array", "nvl_create_array_v2", "nvl_create_array_v3",
      "nvl_create_cc", "nvl_create_transform", "nvl_create_transform_v2", "nvl_delete_array", "nvl_delete_cc",
      "nvl_dev_deinit", "nvl_dev_init", "nvl_do_smart_per_device", "nvl_dump_metadata", "nvl_flash_read_buf",
      "nvl_flash_write_buf", "nvl_flash_write_buf_v2", "nvl_get_ccs_info", "nvl_get_channel_info",
      "nvl_get_channel_info_v2", "nvl_get_controller_count", "nvl_get_controller_info",
      "nvl_get_controller_info_v2", "nvl_get_controller_info_v2_ext", "nvl_get_controller_info_v3",
      "nvl_get_device_info_v4", "nvl_get_driver_capabilities", "nvl_get_driver_capabilities_cc",
      "nvl_get_driver_capabilities_v2", "nvl_get_driver_name", "nvl_get_enclosure_count",
      "nvl_get_enclosure_element_info", "nvl_get_enclosure_info", "nvl_get_enclosure_info_v2",
      "nvl_get_enclosure_info_v3", "nvl_get_enclosure_info_v4", "nvl_get_event", "nvl_get_logical_devices",
      "nvl_get_parameter", "nvl_get_physical_devices", "nvl_get_version", "nvl_i2c_transaction",
      "nvl_ide_pass_through", "nvl_init_disks", "nvl_load_bios", "nvl_load_flash", "nvl_online_critical_array",
      "nvl_query_remove", "nvl_rebuild_data_block_v2", "nvl_reenable_array", "nvl_reenumerate_device",
      "nvl_remove_devices", "nvl_remove_spare_disk", "nvl_rescan_devices", "nvl_scsi_passthrough",
      "nvl_set_array_info", "nvl_set_array_state", "nvl_set_device_info_v2", "nvl_set_parameter",
      "nvl_set_vdev_info", "nvl_verify_data_block_v2"};
  return names;
}

// The dynamic symbols nm lists for a file with the given option ("--undefined-only" or
// "--defined-only"); an empty set when nm fails.
std::set<std::string> DynamicSymbols(const std::string& file, const std::string& which) {
  std::set<std::string> names;
  const std::string command = "nm -D " + which + " '" + file + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return names;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream words(line);
    std::string word, last;
    while (words >> word) last = word;
    const size_t at = last.find('@');  // versioned names
    if (!last.empty()) names.insert(at == std::string::npos ? last : last.substr(0, at));
  }
  ::pclose(pipe);
  return names;
}

std::string MakerLibrary() { return BinaryPath("../lib-maker/libnvlio.so"); }

TEST(MakerLibrary, ZbnodeNeedsOnlyTheMakersFunctionsOfTheDeviceLibrary) {
  const std::set<std::string> needed = DynamicSymbols(BinaryPath("zbnode"), "--undefined-only");
  const std::set<std::string> standIn = DynamicSymbols(BinaryPath("../lib/libnvlio.so"), "--defined-only");
  ASSERT_FALSE(needed.empty()) << "nm gave nothing for zbnode";
  ASSERT_TRUE(standIn.count("nvl_get_change_stamp")) << "the stand-in library lost its addition";
  int fromLibrary = 0;
  for (const std::string& name : needed) {
    if (!standIn.count(name)) continue;  // another library's or the C library's
    ++fromLibrary;
    EXPECT_TRUE(MakerFunctions().count(name)) << "zbnode links " << name << ", which the maker's library lacks";
  }
  EXPECT_GT(fromLibrary, 20) << "zbnode should link the device library";

  // The library built without the additions has every function of the maker's and none beyond.
  const std::set<std::string> maker = DynamicSymbols(MakerLibrary(), "--defined-only");
  ASSERT_FALSE(maker.empty()) << MakerLibrary() << " is missing (ZB_NVLIO_MAKER_FORM off?)";
  for (const std::string& name : MakerFunctions()) EXPECT_TRUE(maker.count(name)) << name;
  for (const std::string& name : maker) {
    if (name.rfind("nvl_", 0) == 0) {
      EXPECT_TRUE(MakerFunctions().count(name)) << name << " is an addition";
    }
  }
}

class MakerLibraryTest : public zb::test::ZbnodeMachineTest {
 protected:
  void SetUp() override {
    ZbnodeMachineTest::SetUp();
    ASSERT_TRUE(std::ifstream(MakerLibrary()).good()) << MakerLibrary() << " is missing";
    AddEnvironment("LD_LIBRARY_PATH=" + BinaryPath("../lib-maker"));
    ASSERT_TRUE(StartMachine());
    Post("/0/global.cgi", "userid=" + sid_);
  }
  // True when the running server mapped the library of lib-maker.
  bool ServerUsesMakerLibrary() {
    std::ifstream maps("/proc/" + std::to_string(server_.Pid()) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
      if (line.find("/lib-maker/libnvlio.so") != std::string::npos) return true;
    }
    return false;
  }
  std::string ArrayPage() {
    const HttpResponse r = Post("/0/arrman.cgi", "userid=" + sid_);
    EXPECT_TRUE(r.ok) << r.head;
    return r.body;
  }
};

TEST_F(MakerLibraryTest, ADiskFailedByAnotherProcessShowsOnTheNextPage) {
  ASSERT_TRUE(ServerUsesMakerLibrary()) << "zbnode did not load the library without additions";
  Post("/0/cli.cgi", "userid=" + sid_ + "&func=Sendcmd&cmd=create RAID1 disks=1/1,1/2 name=MakerPair");
  const std::string created = ArrayPage();
  ASSERT_NE(created.find("MakerPair"), std::string::npos) << created;
  EXPECT_EQ(created.find("Critical"), std::string::npos) << created;
  EXPECT_EQ(ArrayPage(), created) << "nothing changed in between";

  ASSERT_EQ(Sim({"fail-disk", "ZB1A0002"}), 0);
  const std::string failed = ArrayPage();
  EXPECT_NE(failed.find("Critical"), std::string::npos) << failed;
  EXPECT_NE(failed.find("Disabled"), std::string::npos) << failed;
  const HttpResponse global = Post("/0/global.cgi", "userid=" + sid_);
  ASSERT_TRUE(global.ok) << global.head;
  EXPECT_NE(global.body.find("1 array critical, 1 disk failed"), std::string::npos) << global.body;
}

}  // namespace
