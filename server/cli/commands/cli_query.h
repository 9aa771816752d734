// "query": the controllers, enclosures, disks and arrays of the controller this server serves, as
// fixed-width tables, and the details of one disk (with its health) or one array (with its
// members). Everything is read fresh from the driver; the first column holds the names of
// CliDeviceTable, which "query" rebuilds first. An unknown subcommand, disk or array answers one
// "ERROR: " line and -1; an empty list is a table without rows and 0.
#pragma once

#include <cstdint>

#include "nvlio/nvlio.h"
#include "server/cli/core/cli_context.h"

namespace zb {

int32_t CliQuery(CliContext* context);
int32_t CliQueryControllers(CliOutput* output);
int32_t CliQueryEnclosures(CliContext* context);
int32_t CliQueryDevices(CliContext* context);
int32_t CliQueryDevice(CliContext* context);
int32_t CliQueryArrays(CliContext* context);
int32_t CliQueryArray(CliContext* context);
// The detail rows of a controller whose extended information could be read, then the battery
// module line and a rule.
void AppendControllerDetails(const NvlControllerInfoV3& info, CliOutput* output);

}  // namespace zb
