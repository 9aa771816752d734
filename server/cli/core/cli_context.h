// CliContext: one command line on its way through the interpreter.
//
// ExecuteCliCommand makes one per call (zero-filled, on the heap: the words take 64 KiB), fills it
// with the split words, the output and the caller's rights and user name, and hands it to the
// command's handler. It lives for that one call; one thread uses it.
#pragma once

#include <cstdint>

#include "server/cli/core/cli_output.h"

namespace zb {

inline constexpr int kCliMaxWords = 64;     // words of one command line
inline constexpr int kCliWordSize = 1024;   // bytes of one word with its terminator
inline constexpr int kCliUserNameSize = 32; // bytes of the user name the events carry

struct CliContext {
  int32_t argc = 0;                         // number of words, 0 to 64
  char argv[kCliMaxWords][kCliWordSize];    // the words in order; word 0 is the command word
  CliOutput* output = nullptr;              // the reply text (the caller's buffer)
  uint32_t rights = 0;                      // rights word of the user of the request
  char userName[kCliUserNameSize];          // that user's name (events name it); may be empty
};

// A command handler: 0 for success, -1 (or the failing operation's own result) for failure.
using CliHandler = int32_t (*)(CliContext* context);

}  // namespace zb
