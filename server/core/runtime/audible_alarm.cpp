/*
 * Walks the controllers in index order and hands each one's write to that controller's lane,
 * waiting on it before turning to the next.
 */
#include "server/core/runtime/audible_alarm.h"

#include "nvlio/nvlio.h"
#include "server/core/runtime/device_reads.h"

namespace zb {

namespace {
constexpr int kMaxControllers = 256;
}  // namespace

void SendAudibleAlarm(uint8_t mute) {
  NoteDeviceAction();
  const int count = nvl_get_controller_count(0);
  for (int i = 0; i < count && i < kMaxControllers; ++i) {
    // Captured by value below, because a job may still be queued after this loop pass has ended.
    const uint8_t request[5] = {static_cast<uint8_t>(i), 0x02, 0x02, 0x01, mute};
    (void)RunDeviceJob(
        I2cBusLane(i),
        [request] {
          uint32_t received = 0;
          return nvl_i2c_transaction(request, sizeof request, nullptr, 0, &received);
        },
        nullptr, DeviceWaitLeftMs(), nullptr);
  }
}

}  // namespace zb
