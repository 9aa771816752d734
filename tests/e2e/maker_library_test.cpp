// zbnode on the device library as the maker ships it: the program needs no function of the
// library beyond the maker's own, and a recovery area that another tool filled survives its starts
// on both forms of the library (kept_model_test.cpp shows pages on both).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "nvlio/nvlio.h"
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

// A recovery area that another tool filled and left without room: 15 records and a last one whose
// length field claims more than the area holds. Three starts of zbnode leave it byte for byte,
// on the full library and on the one without the change stamp.
class ForeignAreaTest : public zb::test::ZbnodeMachineTest {
 protected:
  static constexpr uint32_t kFlashSize = 4194304;
  static constexpr uint32_t kAreaSize = 65536;

  static std::vector<unsigned char> TruncatedArea() {
    std::vector<unsigned char> area(kAreaSize, 0);
    const uint32_t lengths[] = {2048, 4096, 4096, 3000, 4096};
    size_t at = 0;
    for (uint32_t i = 0; i <= 15; ++i) {
      const uint32_t length = i < 15 ? lengths[i % 5] : kAreaSize;  // the last claims the whole area
      const size_t bytes = i < 15 ? length : kAreaSize - at;
      for (size_t k = 0; k < bytes; ++k) area[at + k] = static_cast<unsigned char>(i + 1 + k * 7);
      const uint32_t tag = 0x41525259u;
      std::memcpy(&area[at], &tag, 4);
      std::memcpy(&area[at + 4], &length, 4);
      std::memset(&area[at + 25], 0, 96);
      const std::string name = "Foreign" + std::to_string(i);
      std::memcpy(&area[at + 25], name.data(), name.size());
      at += bytes;
    }
    return area;
  }

  // A controller of four disks with one RAID 1 array, its recovery area preset by the scenario.
  void WriteScenario(const std::vector<unsigned char>& area) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : area) {
      hex += digits[b >> 4];
      hex += digits[b & 15];
    }
    std::string disks;
    for (int i = 0; i < 4; ++i) {
      disks += std::string(i ? ", " : "") + "{\"channel\": 0, \"slot\": " + std::to_string(i) +
               ", \"serial\": \"ZBF0000" + std::to_string(i) + "\", \"capacity_gb\": 1000}";
    }
    const std::string text =
        "{\"clock\": \"manual\", \"drivers\": [{\"name\": \"nvliop\", \"controllers\": [{\"scsi_port\": 0, "
        "\"model\": \"ZephonBay 5805A\", \"flash_size\": " + std::to_string(kFlashSize) +
        ", \"flash\": [{\"offset\": " + std::to_string(kFlashSize - kAreaSize) + ", \"hex\": \"" + hex +
        "\"}], \"disks\": [" + disks +
        "], \"arrays\": [{\"name\": \"KEEP\", \"level\": \"RAID 1\", \"members\": [0, 1]}]}]}]}";
    std::ofstream(folder.Sub("foreign-area.json")) << text;
    UseScenario(folder.Sub("foreign-area.json"));
  }

  // The area as the device library reads it in this process, over the test's state folder.
  std::vector<unsigned char> ReadArea() {
    for (const std::string& entry : env_) {
      const size_t eq = entry.find('=');
      if (eq != std::string::npos && entry.rfind("LD_", 0) != 0)
        ::setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
    }
    std::vector<unsigned char> area(kAreaSize, 0);
    EXPECT_EQ(nvl_dev_init("\\\\.\\scsi0:", 1), 0);
    uint32_t base = 0, end = 0;
    EXPECT_EQ(nvl_flash_read_buf(0, NVL_FLASH_AREA_BASE, &base, 4), 0);
    EXPECT_EQ(nvl_flash_read_buf(0, NVL_FLASH_AREA_END, &end, 4), 0);
    EXPECT_EQ(end - base, kFlashSize - kAreaSize);
    for (uint32_t chunk = 0; chunk < kAreaSize; chunk += 1024)
      EXPECT_EQ(nvl_flash_read_buf(0, static_cast<int>(end - base + chunk), area.data() + chunk, 1024), 0);
    nvl_dev_deinit();
    return area;
  }

  void ThreeStarts() {
    const std::vector<unsigned char> area = TruncatedArea();
    WriteScenario(area);
    ASSERT_TRUE(ResetSimulator());
    ASSERT_TRUE(ReadArea() == area) << "the scenario did not preset the area";
    for (int start = 1; start <= 3; ++start) {
      SCOPED_TRACE(start);
      ASSERT_TRUE(StartServer());
      ASSERT_TRUE(LogIn());
      const HttpResponse page = Post("/0/arrman.cgi", "userid=" + sid_);
      EXPECT_NE(page.body.find("KEEP"), std::string::npos) << page.body;
      ASSERT_TRUE(StopServer());
      EXPECT_TRUE(ReadArea() == area) << "the area changed";
      const std::string said = server_.ErrorOutput() + server_.Output();
      EXPECT_NE(said.find("no recovery record is kept for array 'KEEP'"), std::string::npos) << said;
    }
  }
};

TEST_F(ForeignAreaTest, ATruncatedAreaSurvivesThreeStartsByteForByte) { ThreeStarts(); }

TEST_F(ForeignAreaTest, ATruncatedAreaSurvivesThreeStartsOnTheMakersLibrary) {
  AddEnvironment("LD_LIBRARY_PATH=" + BinaryPath("../lib-maker"));
  ThreeStarts();
}

}  // namespace
