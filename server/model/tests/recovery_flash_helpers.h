// Test helpers over the controllers' flash as another program has it: raw writes through the
// device library, and a scenario of two controllers with different flash sizes. Header-only so that
// the model's tests and the recovery page's tests share them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "nvlio/nvlio.h"
#include "server/model/tests/sim_session.h"

namespace zb {

namespace model_test {

// The flash sizes of TwoControllersScenario: controller 0's area starts at 0x1F0000, controller 1's
// at 0x3F0000.
inline constexpr uint32_t kTwoControllerFlash[2] = {2u * 1024 * 1024, 4u * 1024 * 1024};

// Writes `bytes` at `offset` of a controller's flash in pieces of at most 1 KiB, with the write
// enable around them.
inline void PutFlash(int controller, int offset, const std::vector<unsigned char>& bytes) {
  const unsigned char on = 15, off = 0;
  ASSERT_EQ(nvl_flash_write_buf(controller, NVL_FLASH_WRITE_ENABLE, &on, 1), 0);
  for (size_t at = 0; at < bytes.size(); at += 1024) {
    const size_t n = std::min<size_t>(1024, bytes.size() - at);
    ASSERT_EQ(nvl_flash_write_buf(controller, offset + static_cast<int>(at), bytes.data() + at, static_cast<int>(n)), 0);
  }
  ASSERT_EQ(nvl_flash_write_buf(controller, NVL_FLASH_WRITE_ENABLE, &off, 1), 0);
}

// One controller of a several-controller scenario: its flash size, the prefix of its four disks'
// serials (prefix + "0".."3") and a RAID 1 of 10 GB by that name on its first two disks.
struct ControllerSetup {
  uint32_t flashSize = 0;
  std::string serialPrefix;
  std::string arrayName;
};

// Controllers on ports 0, 1, ... of one driver that lets arrays span controllers.
inline std::string ControllersScenario(const std::vector<ControllerSetup>& controllers) {
  std::string text = "{\"clock\": \"manual\", \"drivers\": [{\"name\": \"nvliop\", \"version\": \"0x02010000\", "
                     "\"caps\": {\"cross_controller\": 1}, \"controllers\": [";
  for (size_t c = 0; c < controllers.size(); ++c) {
    text += c ? ", " : "";
    text += "{\"scsi_port\": " + std::to_string(c) + ", \"model\": \"ZephonBay 5805A\", \"channels\": 1, \"flash_size\": " +
            std::to_string(controllers[c].flashSize) + ", \"disks\": [";
    for (int d = 0; d < 4; ++d) {
      text += std::string(d ? ", " : "") + "{\"channel\": 0, \"slot\": " + std::to_string(d) +
              ", \"model\": \"ZB-HD1000S\", \"serial\": \"" + controllers[c].serialPrefix + std::to_string(d) +
              "\", \"capacity_gb\": 1000}";
    }
    text += "], \"arrays\": " + ArraysJson({{"RAID 1", controllers[c].arrayName, "[0,1]", 10, ""}}) + "}";
  }
  return text + "]}]}";
}

// Two controllers (flash sizes above), four disks each (serials "ZBA0".."ZBA3" and "ZBB0".."ZBB3"),
// a RAID 1 "ZERO" on controller 0's first two disks and "ONE" on controller 1's.
inline std::string TwoControllersScenario() {
  return ControllersScenario({{kTwoControllerFlash[0], "ZBA", "ZERO"}, {kTwoControllerFlash[1], "ZBB", "ONE"}});
}

}  // namespace model_test

}  // namespace zb
