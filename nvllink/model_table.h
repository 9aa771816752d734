// The built-in table of known controller models: PCI ids to model name.
#pragma once

#include <cstdint>

namespace nvllink {

// The maker's PCI vendor id (also the subsystem vendor id of the known models).
constexpr uint32_t kMakerVendorId = 0x1F3C;

// One row: {PCI device id << 16 | vendor id, PCI subsystem id << 16 | subsystem vendor id, name}.
struct ModelRow {
  uint32_t deviceId;
  uint32_t subsystemId;
  const char* name;
};

constexpr int kModelRowCount = 20;

// The rows in search order. Read-only; any thread.
const ModelRow* ModelTable();

// The index of the first row whose two id columns equal the given ids, or -1.
int FindModelRow(uint32_t deviceId, uint32_t subsystemId);

}  // namespace nvllink
