// The launcher: opens the web GUI and leaves an empty "click.txt" in the user's state folder.
//
// The state folder is $XDG_STATE_HOME/zephon (else $HOME/.local/state/zephon), created with mode
// 0700; "click.txt" is created or emptied with mode 0600. The settings file is only read.
// Returns 0 when the browser could be started, 1 otherwise (with the reason on standard error).
// One call per process.
#pragma once
#include <string>

#include "desktop/open/manager_page.h"

namespace zb::desktop {

// "$XDG_STATE_HOME/zephon", else "$HOME/.local/state/zephon", else "".
std::string UserStateFolder();

int RunLaunchPage(const std::string& iniPath, const std::string& stateFolder, Browser* browser);

}  // namespace zb::desktop
