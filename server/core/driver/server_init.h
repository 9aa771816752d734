// InitServer: the set-up of the server's files that the start-up thread runs first and that runs
// again when the driver is re-opened under another name.
#pragma once

#include <string>

namespace zb {

// Creates (or keeps) the machine-wide file mutexes, builds the data paths for the current driver
// name, sets ServerFlags MailSettingsChanged, EventsToMail and TasksChanged, and runs the user-file
// pass (InitUserFile). Remembers the driver name it ran for (InitializedDriverName). Always 0.
// Called by the start-up thread and by ReopenDriver; one caller at a time.
int InitServer();

// The driver name of the last InitServer; empty before the first. Any thread.
std::string InitializedDriverName();

}  // namespace zb
