// The user name and the event posting that the commands which change arrays share.
#pragma once

#include <cstddef>

#include "server/cli/core/cli_context.h"

namespace zb {

// Copies the name of the user who ran the command (the request's session user) into buffer, cut to
// length - 1 characters and terminated. Returns buffer, or null when the command has no user name.
char* GetCliUserName(const CliContext* context, char* buffer, std::size_t length);

// Writes an event of the type letter with the text (at most `length` bytes, always terminated) to
// the event log and raises the flag for mailing. 0, or -1 when it could not be written.
int AddCliEvent(char type, const char* text, std::size_t length);

// The event of an array change: formats `format` (a fixed text of the code with three %s: the user,
// the array name and "Succeed" or "Failed") into 128 bytes and posts it as an information event.
// Nothing when the command has no user name.
void PostCliArrayEvent(const CliContext* context, const char* format, const char* arrayName, bool succeeded);

}  // namespace zb
