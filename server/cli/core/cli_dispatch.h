// The command table walk and the rights test of the command interpreter.
#pragma once

#include <cstdint>

#include "server/cli/core/cli_context.h"

namespace zb {

struct CliCommandEntry {
  const char* name;     // the command word (exact, case-sensitive); null ends the table
  CliHandler handler;   // null: the command is known but has no handler in this build (-1, no text)
  int most = 0;         // the most words a line of it has, the command word counted; 0: the handler
                        // checks its own words
  const char* usage = nullptr;  // what the command takes, named when a line has too many words
};

// The rights mask that the command of the context needs (0: none), by its words.
uint32_t CliRequiredRights(const CliContext* context);

// Runs the command of the context through `table`: -1 and no text for no words; a word not in the
// table writes "ERROR: Unknown command <word> .\n" over the output and gives -1; missing rights
// append "ERROR: Insufficient privilege!\n" and give -1 (nothing runs); a line with more words than
// the row's `most` is refused naming the first extra word and the usage (-1, nothing runs); else
// the handler's result.
int32_t DispatchCliCommand(CliContext* context, const CliCommandEntry* table);

}  // namespace zb
