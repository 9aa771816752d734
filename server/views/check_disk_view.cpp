#include "server/views/check_disk_view.h"

#include <atomic>

namespace {
std::atomic<CheckDiskStatusReader> theReader{nullptr};
}

void SetCheckDiskStatusReader(CheckDiskStatusReader reader) { theReader.store(reader); }

bool ReadCheckDiskStatus(uint32_t deviceId, CheckDiskView* out) {
  CheckDiskStatusReader reader = theReader.load();
  if (reader == nullptr || out == nullptr) return false;
  return reader(deviceId, out);
}
