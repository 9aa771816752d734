// The help texts of the command interpreter and the "help" command.
#pragma once

#include <cstdint>

#include "server/cli/core/cli_context.h"

namespace zb {

// The help text of `name` (a command word, or "clear"), or null when there is none.
const char* GetCliHelpText(const char* name);

// Writes the help text of `name` over the output and returns 0; -1 and the output unchanged when
// there is no such text.
int GetCliHelp(const char* name, CliOutput* output);

// "help": alone, the text of "help"; else the first row of the help table (in table order) that any
// further word names, written over the output, 0; -1 and no text when no word names a row.
int32_t CliHelp(CliContext* context);

}  // namespace zb
