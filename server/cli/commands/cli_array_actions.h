// The commands that act on one array or disk named by word 1: "delete", "init", "rebuild",
// "verify", "OCE/ORLM", "unplug" and "rescan". Each looks the name up in CliDeviceTable, checks the
// device, calls one device operation and appends one error line when anything fails; nothing is
// sent to the driver before the checks pass. Only "delete" of an array posts an event.
#pragma once

#include <cstdint>

#include "server/cli/core/cli_context.h"

namespace zb {

int32_t CliDelete(CliContext* context);
int32_t CliInit(CliContext* context);
int32_t CliRebuild(CliContext* context);
int32_t CliVerify(CliContext* context);
int32_t CliOceOrlm(CliContext* context);
int32_t CliUnplug(CliContext* context);
int32_t CliRescan(CliContext* context);

}  // namespace zb
