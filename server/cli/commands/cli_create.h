// "create": a new array, spares, or an expansion or migration of an array into a new layout.
#pragma once

#include <cstdint>

#include "nvlio/nvlio.h"
#include "server/cli/core/cli_context.h"

namespace zb {

// The handler of "create" (see the help text of "create" for the syntax).
int32_t CliCreate(CliContext* context);

// Creates the array of the record: 0 success, 1 a member is an uninitialised or legacy disk, -1 any
// other failure (an information event records the attempt when the level has one).
int CliCreateArray(CliContext* context, NvlCreateArrayParamsV3* record, int level);

// Starts the expansion or migration of `source` into the record's layout: 0 or -1 (its error line
// appended for a refused source).
int CliCreateTransform(CliContext* context, uint32_t source, NvlCreateArrayParamsV3* record);

}  // namespace zb
