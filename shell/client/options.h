// The console client's command line: "nvlshell [-u user] [-p password] [command words...]".
//
// Options are read with getopt_long ("u:p:h", "--help" and "--version"); the words after them form a one-shot command, each word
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
  kHelp,             // -h or --help: the usage is printed (ShellUsage) and the program ends with 0
  kVersion,          // --version: the version line is printed and the program ends with 0
  kCommandTooLong,   // the joined words do not fit in a 400-character command line
};

// The usage text of -h and --help.
std::string ShellUsage();

// Parses argv (and wipes the -p value in it). The program prints the texts above.
OptionsResult ParseShellOptions(int argc, char** argv, ShellOptions* out);

}  // namespace zb::shell
