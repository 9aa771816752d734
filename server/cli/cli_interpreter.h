// The command interpreter behind "cli.cgi": runs one command line into a text reply.
//
// Threads: only the cli.cgi handler calls these, under the web GUI's dispatch lock, one command
// at a time (the interpreter's tables are process-wide and have no lock of their own).
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/cli/core/cli_context.h"

namespace zb {

// Size of the reply buffer of one command (the reply text has at most 102,399 characters).
inline constexpr std::size_t kCliOutputSize = 102400;

// Runs one command line. `output` holds `size` bytes with a terminated text (normally zero-filled);
// the reply is appended to it or written over it, and always stays within it. `rights` is the rights
// word of the request's user and `userName` that user's name (the events of array changes name it;
// null or empty: no event). Returns the command's result (0 success, -1 or the operation's result on
// failure). The line is only data: it never reaches a shell, a path or a format.
int32_t ExecuteCliCommand(const char* line, char* output, std::size_t size, uint32_t rights, const char* userName);

// Before every command request: rebuilds the device names and reads the driver's limits per level
// (starting them afresh when the server now serves another driver); the names count as fresh for
// the next command ("query" then does not rebuild them again). 0, or -1 when no capability
// record could be read.
int32_t PrepareCli();

// Installs the handler of a command of the table whose Part lives in another service ("events",
// "mail", "task", "set"); false for a word not in the table. Call at start-up only. Until a handler
// is installed the command answers -1 without text.
bool SetCliCommandHandler(const char* word, CliHandler handler);

}  // namespace zb
