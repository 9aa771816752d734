// The console client's program logic: options, login, the command loop and the exit status.
//
// Exit status: 0 when everything asked for was done (also after Ctrl-D on an empty line); 1 when a
// command failed, its output reports an error, the server has no driver, or no password was typed
// (Ctrl-D at the password prompt); 2 when the server refused the login (for good) or ended the
// session of a one-shot command; 3 when the server could not be reached; 130 when a signal ended the
// program; 255 for a bad command line or nothing to log in with. A password is asked for only
// when the console can prompt (standard input is a terminal) and no -p was given; otherwise the -p
// password or the default account is the only login. Answers go to standard output (and the
// exchange's failure texts, as the clients' HTTP layer prints them); banners, the password prompt
// and every other error go to standard error. A line holding a NUL byte is refused.
// Runs on the main thread; owns nothing but what it makes.
#pragma once

#include "shell/client/console.h"

namespace zb::shell {

// Runs nvlshell with its command line on the given console. The server's port comes from
// "DrvSvr.ini" next to the program; the default account and the history file from the user's
// folders (default_account.h, history.h).
int RunShell(int argc, char** argv, Console& console);

}  // namespace zb::shell
