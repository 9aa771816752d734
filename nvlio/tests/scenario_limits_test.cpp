// Scenario loading refuses machines the device interface cannot report: a driver with more disks
// than the device lists hand over.
#include <gtest/gtest.h>

#include <string>

#include "nvlio/nvlio.h"
#include "nvlio/nvlsim.h"
#include "nvlio/tests/sim_fixture.h"

namespace {

// A scenario of one driver whose controllers hold the given disk counts (each disk in its own
// channel and slot; 64 channels of 15 slots give room for 960 per controller).
std::string ScenarioText(std::initializer_list<int> disksPerController) {
  std::string controllers;
  int port = 0;
  for (int disks : disksPerController) {
    std::string list;
    for (int i = 0; i < disks; ++i) {
      if (!list.empty()) list += ",";
      list += R"({"channel": )" + std::to_string(i % 64) + R"(, "slot": )" + std::to_string(i / 64) + "}";
    }
    if (!controllers.empty()) controllers += ",";
    controllers += R"({"scsi_port": )" + std::to_string(port++) + R"(, "channels": 64, "disks": [)" + list + "]}";
  }
  return R"({"clock": "manual", "drivers": [{"name": "nvliop", "controllers": [)" + controllers + "]}]}";
}

class ScenarioLimits : public nvltest::SimTest {};

TEST_F(ScenarioLimits, ADriverHasAtMostTheDisksTheInterfaceReports) {
  const std::string limit = "the device interface reports at most 256 disks per driver";
  const struct {
    std::initializer_list<int> disks;
    int total;
    bool accepted;
  } cases[] = {
      {{0}, 0, true},         {{1}, 1, true},         {{255}, 255, true},     {{256}, 256, true},
      {{128, 128}, 256, true}, {{257}, 257, false},   {{200, 57}, 257, false}, {{512}, 512, false},
      {{960}, 960, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total);
    nvl_dev_deinit();
    const std::string path = dir_ + "/scenario.json";
    std::ofstream(path) << ScenarioText(c.disks);
    setenv("NVLIO_SCENARIO", path.c_str(), 1);
    const int reset = nvlsim_reset();
    if (c.accepted) {
      ASSERT_EQ(reset, 0) << nvlsim_last_error();
      ASSERT_EQ(nvl_dev_init(nullptr, 1), 0);
      EXPECT_EQ(Disks().size(), static_cast<size_t>(c.total));
      continue;
    }
    EXPECT_NE(reset, 0);
    const std::string why = nvlsim_last_error();
    EXPECT_NE(why.find("has " + std::to_string(c.total) + " disks: " + limit), std::string::npos) << why;
  }
  nvl_dev_deinit();
  unsetenv("NVLIO_SCENARIO");
  ASSERT_EQ(nvlsim_reset(), 0) << nvlsim_last_error();
  ASSERT_EQ(nvl_dev_init(nullptr, 1), 0);
}

}  // namespace
