/*
 * Answers disk-check questions by forwarding them: slot data comes from a reader registered at run
 * time, support from the driver's capability bits.
 */
#include "server/views/check_disk_view.h"

#include <atomic>
#include <cstring>

#include "nvlio/nvlio.h"
#include "server/model/device_api.h"
#include "server/model/driver_capabilities.h"

namespace zb {

namespace {
std::atomic<CheckDiskStatusReader> theReader{nullptr};
}

void SetCheckDiskStatusReader(CheckDiskStatusReader reader) { theReader.store(reader); }

bool ReadCheckDiskStatus(uint32_t deviceId, CheckDiskView* out) {
  // One load serves both the null test and the call.
  CheckDiskStatusReader reader = theReader.load();
  if (reader == nullptr || out == nullptr) return false;
  return reader(deviceId, out);
}

bool DriverSupportsDiskCheck() { return ReadDriverCapabilityBits().diskCheck; }

}  // namespace zb
