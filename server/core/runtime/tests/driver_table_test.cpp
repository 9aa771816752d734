// The served record of the driver table: the first record in use for a port.
#include <gtest/gtest.h>

#include <cstring>

#include "server/core/runtime/driver_table.h"
#include "server/core/runtime/server_state.h"

namespace zb {

namespace {

TEST(DriverTableTest, FirstRecordInUseOfThePort) {
  // DriverTable is a global shared by every test in the process, so it is zeroed here and again at
  // the end.
  std::memset(DriverTable, 0, sizeof DriverTable);
  DriverTable[0].scsiPort = 2;  // not in use
  DriverTable[1].flags = 1;
  DriverTable[1].scsiPort = 1;
  DriverTable[1].driverOrdinal = 1;
  DriverTable[2].flags = 1;
  DriverTable[2].scsiPort = 2;
  DriverTable[2].driverOrdinal = 2;
  DriverTable[3].flags = 1;
  DriverTable[3].scsiPort = 2;
  DriverTable[3].driverOrdinal = 3;
  const struct {
    int port;
    // Port 2 is held by records 0, 2 and 3: record 0 has flags 0 and is skipped, and record 2 wins
    // over the later 3. Port 0 gives none although the zeroed records carry port 0, since their
    // flags are 0 too.
    int ordinal;  // 0: none
  } cases[] = {{1, 1}, {2, 2}, {3, 0}, {0, 0}};
  for (const auto& c : cases) {
    const DriverRecord* record = DriverRecordOfPort(c.port);
    EXPECT_EQ(record != nullptr ? static_cast<int>(record->driverOrdinal) : 0, c.ordinal) << c.port;
    // ServedDriverRecord takes no port; it looks up the one in ServerState, so both lookups must
    // agree in each row.
    ServerState.scsiPort = c.port;
    record = ServedDriverRecord();
    EXPECT_EQ(record != nullptr ? static_cast<int>(record->driverOrdinal) : 0, c.ordinal) << c.port;
  }
  std::memset(DriverTable, 0, sizeof DriverTable);
  ServerState.scsiPort = 0;
}

}  // namespace

}  // namespace zb
