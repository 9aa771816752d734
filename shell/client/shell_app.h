// The console client's program logic: options, login, the command loop and the exit status.
//
// Exit status: 0 when everything asked for was done; 1 when the login failed for good, a command
// could not be sent or answered, or a command's output reports an error; 130 when a signal ended
// the program; 255 for a bad command line or nothing to log in with. A password is asked for only
// when the console can prompt (standard input is a terminal) and no -p was given; otherwise the -p
// password or the default account is the only login, and its refusal ends the run with 1.
// Runs on the main thread; owns nothing but what it makes.
#pragma once

#include "shell/client/console.h"

namespace zb::shell {

// Runs nvlshell with its command line on the given console. The server's port comes from
// "DrvSvr.ini" next to the program; the default account and the history file from the user's
// folders (default_account.h, history.h).
int RunShell(int argc, char** argv, Console& console);

}  // namespace zb::shell
