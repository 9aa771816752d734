/*
 * Turns each register access into one nvl_i2c_transaction; reads and writes share the request
 * builder, and neither locks nor retries here.
 */
#include "server/events/enclosure/board_registers.h"

#include <cstdio>
#include <cstring>

#include "nvlio/nvlio.h"
#include "server/core/runtime/console_logger.h"
#include "server/core/runtime/section_lock.h"

namespace zb {

namespace {
constexpr uint32_t kRequestLength = 12;
constexpr uint32_t kWriteReplyLength = 64;
}  // namespace

void BuildBoardRequest(uint8_t out[12], int controller, int enclosure, int subAddress, int reg, int value, bool read) {
  // Each field keeps only its low byte, so a value of 256 goes out as 0. Writing 1 to register 80
  // of controller 1, enclosure 2 gives 1, 6, 0xF0, 0, 0x14, 0xFE, 0, 80, 1, 4, 0, 2.
  const uint8_t request[kRequestLength] = {static_cast<uint8_t>(controller),
                                           6,
                                           0xF0,
                                           0,
                                           0x14,
                                           0xFE,
                                           0,
                                           static_cast<uint8_t>(reg),
                                           static_cast<uint8_t>(read ? 0 : value),
                                           4,
                                           static_cast<uint8_t>(read ? subAddress : 0),
                                           static_cast<uint8_t>(enclosure)};
  std::memcpy(out, request, kRequestLength);
}

int ReadBoardRegister(int controller, int enclosure, int subAddress, int reg, uint32_t* value) {
  uint8_t request[kRequestLength];
  BuildBoardRequest(request, controller, enclosure, subAddress, reg, 0, true);
  // Zeroed so that bytes a short reply leaves unfilled count as 0.
  uint8_t reply[4] = {};
  uint32_t received = 0;
  const int result = nvl_i2c_transaction(request, kRequestLength, reply, sizeof reply, &received);
  if (result != 0) {
    // Taken only after the transaction, so a slow board does not hold up other threads' printing;
    // *value stays untouched on this path.
    SectionLockGuard guard(&ConsolePrintLock());
    std::printf("get 37xx failed, ret=%d \n", result);
    std::fflush(stdout);
    return -1;
  }
  // Reply bytes 0x34, 0x12, 0, 0 give 0x1234. With a null value the read still takes place.
  if (value != nullptr) {
    *value = static_cast<uint32_t>(reply[0]) | static_cast<uint32_t>(reply[1]) << 8 |
             static_cast<uint32_t>(reply[2]) << 16 | static_cast<uint32_t>(reply[3]) << 24;
  }
  return 0;
}

int WriteBoardRegister(int controller, int enclosure, int subAddress, int reg, int value) {
  uint8_t request[kRequestLength];
  BuildBoardRequest(request, controller, enclosure, subAddress, reg, value, false);
  uint8_t reply[kWriteReplyLength] = {};
  uint32_t received = 0;
  // A failure is returned unprinted, unlike in ReadBoardRegister.
  return nvl_i2c_transaction(request, kRequestLength, reply, sizeof reply, &received);
}

}  // namespace zb
