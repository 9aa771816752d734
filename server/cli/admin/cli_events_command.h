// The "events" command: the event log of this server page by page (newest first), saved to a file
// of the server's export folder, or cleared.
//
// Threads: the cli.cgi handler, under the web GUI's dispatch lock.
#pragma once

#include <cstdint>
#include <string>

#include "server/cli/core/cli_context.h"

namespace zb {

// Events per page.
inline constexpr int kCliEventsPerPage = 20;

// "events", "events page=n", "events clear", "events save NAME". See the help text of "events".
// Saving needs the same right as clearing (ClearEventRight); NAME must be a plain file name (not
// empty, no '/', not beginning with '.', no control characters, at most 200 characters) and names
// a new file of the export folder: an existing file or link there is never opened or replaced.
int32_t CliEvents(CliContext* context);

// Appends the events of page `page` (numbers page * 20 + 1 ...) and, when the log goes on, the
// line "(More)type: events page=<page + 1>". Nothing for an empty page or a negative one.
void ListCliEvents(CliOutput* output, int page);

// The folder that "events save" writes into: "<data folder>/eventexports".
std::string CliEventExportFolder();

}  // namespace zb
