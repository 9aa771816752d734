// Which file is the event log of the running server.
//
// The log is "nvlzb_<driver name>.log" in the data folder (data_paths.h builds the path). The driver
// name comes from the command line or a driver record, so it is checked to be a plain file name
// before the log path is used. Any thread may call these functions.
#pragma once

#include <string>

namespace zb {

// True when `name` can stand as a file name on its own: not empty, no '/' or '\\', no "..", and
// no control characters (below 0x20, or 0x7F). A null name is not plain.
bool IsPlainFileName(const char* name);

// The event log path of the current driver (ServerState driverName) into *out. False, with *out
// emptied, when the driver name is no plain file name or the data paths have not been built yet.
bool CurrentEventLogPath(std::string* out);

}  // namespace zb
