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

// Two controllers (flash sizes above), four disks each (serials "ZBA0".."ZBA3" and "ZBB0".."ZBB3"),
// a RAID 1 "ZERO" on controller 0's first two disks and "ONE" on controller 1's; arrays may span
// controllers.
inline std::string TwoControllersScenario() {
  std::string text = "{\"clock\": \"manual\", \"drivers\": [{\"name\": \"nvliop\", \"version\": \"0x02010000\", "
                     "\"caps\": {\"cross_controller\": 1}, \"controllers\": [";
  const char* serials[2] = {"ZBA", "ZBB"};
  const char* arrays[2] = {"ZERO", "ONE"};
  for (int c = 0; c < 2; ++c) {
    text += c ? ", " : "";
    text += "{\"scsi_port\": " + std::to_string(c) + ", \"model\": \"ZephonBay 5805A\", \"channels\": 1, \"flash_size\": " +
            std::to_string(kTwoControllerFlash[c]) + ", \"disks\": [";
    for (int d = 0; d < 4; ++d) {
      text += std::string(d ? ", " : "") + "{\"channel\": 0, \"slot\": " + std::to_string(d) +
              ", \"model\": \"ZB-HD1000S\", \"serial\": \"" + serials[c] + std::to_string(d) + "\", \"capacity_gb\": 1000}";
    }
    text += "], \"arrays\": " + ArraysJson({{"RAID 1", arrays[c], "[0,1]", 10, ""}}) + "}";
  }
  return text + "]}]}";
}

}  // namespace model_test

}  // namespace zb
