// Fuzz target of the SCSI page decoders: the first byte picks a declared length for the bytes that
// follow (so the walks see pages whose own lengths disagree with the bytes returned); every decoder
// reads the same bytes and must stay inside them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "server/model/health/scsi_pages.h"

using namespace zb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // An exact-size copy: reading past it is caught by the address sanitizer.
  std::vector<uint8_t> bytes(data + 1, data + size);
  const uint8_t* p = bytes.empty() ? nullptr : bytes.data();
  const size_t n = bytes.size();
  DecodeSupportedLogPages(p, n);
  bool present[7];
  uint64_t values[7];
  DecodeErrorCounterPage(p, n, present, values);
  ScsiLogEntry entries[6];
  const int capacity = data[0] % 7;
  if (DecodeCacheStatisticsPage(p, n, entries, capacity) > capacity) __builtin_trap();
  if (DecodePowerOnTimePage(p, n, entries, capacity) > capacity) __builtin_trap();
  uint8_t a = 0, b = 0;
  DecodeIeLogPage(p, n, &a, &b);
  DecodeFixedSense(p, n, &a, &b);
  DecodeTemperaturePage(p, n, &a, &b);
  for (int form : {6, 10}) {
    const int at = LocateModePage(p, n, form);
    if (at >= 0 && static_cast<size_t>(at) + 2 >= n) __builtin_trap();  // the flag byte lies inside
  }
  DecodeGrownDefectCount(p, n, static_cast<uint8_t>(4 + (data[0] & 1)));
  GetIeSenseText(a, b);
  GetScsiLogParameterName(static_cast<uint32_t>(a) << 8 | b);
  return 0;
}
