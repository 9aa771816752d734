/*
 * Refills the process-wide record array and finds a record in it by port.
 */
#include "server/core/runtime/driver_table.h"

#include <cstring>

namespace zb {

DriverRecord DriverTable[kDriverTableSize];

int RefillDriverTable() {
  // The lookup scans all slots, not the returned count, so unfilled ones must read flags 0.
  std::memset(DriverTable, 0, sizeof DriverTable);
  return GetDriversToServer(DriverTable, kDriverTableSize);
}

const DriverRecord* DriverRecordOfPort(int port) {
  for (const DriverRecord& record : DriverTable) {
    if (record.flags != 0 && record.scsiPort == port) return &record;
  }
  return nullptr;
}

const DriverRecord* ServedDriverRecord() { return DriverRecordOfPort(ServerState.scsiPort.load()); }

}  // namespace zb
