#include "server/core/runtime/driver_table.h"

#include <cstring>

DriverRecord DriverTable[kDriverTableSize];

int RefillDriverTable() {
  std::memset(DriverTable, 0, sizeof DriverTable);
  return GetDriversToServer(DriverTable, kDriverTableSize);
}
