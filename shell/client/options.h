// The console client's command line: "nvlshell [-u user] [-p password] [-t seconds] [command words...]".
//
// Options are read with getopt_long ("u:p:t:h", "--timeout", "--help" and "--version"); the words
// after them form a one-shot command, each word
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
  // -t/--timeout: a one-shot run ends within this many seconds; in a session, the longest wait for
  // one answer. 0: not given (the defaults below).
  int timeoutSeconds = 0;
};

// The bound of a one-shot run without -t, and the longest wait for one answer in a session.
inline constexpr int kDefaultOneShotSeconds = 60;
inline constexpr int kDefaultAnswerSeconds = 300;
// The largest -t value (one day).
inline constexpr int kMaxTimeoutSeconds = 86400;

enum class OptionsResult {
  kOk,
  kOptionError,      // unknown option, option without its value, or a -t value that is not a whole
                     // number of seconds from 1 to kMaxTimeoutSeconds: "option error!\n"
  kHelp,             // -h or --help: the usage is printed (ShellUsage) and the program ends with 0
  kVersion,          // --version: the version line is printed and the program ends with 0
  kCommandTooLong,   // the joined words do not fit in a 400-character command line
};

// The usage text of -h and --help.
std::string ShellUsage();

// Parses argv (and wipes the -p value in it). The program prints the texts above.
OptionsResult ParseShellOptions(int argc, char** argv, ShellOptions* out);

}  // namespace zb::shell
