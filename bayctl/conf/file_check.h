// Checks a script file before it is installed: loads it as the library does at start and parses
// every script (nothing runs, nothing is sent to an enclosure). Used by the bayctl-check program.
// Pure function over the file; any thread.
#pragma once

#include <string>

namespace bayctl {

// 0 with *report "<path>: OK, <n> properties, <m> scripts"; 1 with *report the load error
// "<path>:<line>:<column>: <reason>", or, for a file that loads but holds neither a property nor a
// script (empty, blanks or comments only), "<path>: no property and no script: not an enclosure
// script file"; 2 when the file cannot be opened or is no regular file (a
// folder, a device, a pipe: "<path>: cannot be checked: not a regular file").
int CheckScriptFilePath(const std::string& path, std::string* report);

}  // namespace bayctl
