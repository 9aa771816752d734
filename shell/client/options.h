// The console client's command line: "nvlshell [-u user] [-p password] [command words...]".
//
// Options are read with getopt ("u:p:"); the words after them form a one-shot command, each word
// followed by one blank. A password given with -p is copied and then overwritten with zeros in the
// process's own arguments, so other users cannot read it from the process list. Not thread-safe
// (getopt); called once from main.
#pragma once

#include <string>

namespace zb::shell {

struct ShellOptions {
  std::string user;           // -u, at most 63 characters
  std::string password;       // -p, at most 63 characters
  bool haveUser = false;
  bool havePassword = false;
  std::string oneShot;        // the joined command words ("" when none)
  bool hasOneShot = false;
};

enum class OptionsResult {
  kOk,
  kOptionError,      // unknown option or option without its value: "option error!\n"
  kNoCredentials,    // a one-shot command without both -u and -p: "No username or password!\n"
  kCommandTooLong,   // the joined words do not fit in a 400-character command line
};

// Parses argv (and wipes the -p value in it). The program prints the texts above.
OptionsResult ParseShellOptions(int argc, char** argv, ShellOptions* out);

}  // namespace zb::shell
