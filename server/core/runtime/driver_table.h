// DriverTable: the eight driver records of the server, process-wide.
//
// Refilled with GetDriversToServer by the RAID system root, by the monitor thread when the driver
// is lost and by the cgi front on a driver switch; always zeroed before it is refilled (use
// RefillDriverTable). A record whose flags word is 0 is not in use. Read and written without a lock
// by the threads above (as the server always did); never destroyed.
#pragma once

#include "nvllink/nvllink.h"
#include "server/core/runtime/server_state.h"

namespace zb {

extern DriverRecord DriverTable[kDriverTableSize];

// Zeroes DriverTable and refills it with GetDriversToServer(DriverTable, 8); answers its result.
int RefillDriverTable();

// The first record in use whose SCSI port is `port`, or null.
const DriverRecord* DriverRecordOfPort(int port);
// The first record in use for the port this server serves (ServerState.scsiPort), or null.
const DriverRecord* ServedDriverRecord();

}  // namespace zb
