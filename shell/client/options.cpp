/*
 * Turns the command line into a ShellOptions record and a result that says how to go on.
 * getopt_long takes the options first, and the words left over are joined into one command.
 * Problems are only returned, not printed, and the scan runs to its end before the result is
 * decided.
 */
#include "shell/client/options.h"

#include <getopt.h>
#include <unistd.h>

#include <cstring>

namespace zb::shell {
namespace {

constexpr size_t kMaxCredential = 63;
constexpr size_t kCommandText = 400;

// A whole number of seconds from 1 to kMaxTimeoutSeconds, or 0.
int Seconds(const char* text) {
  const std::string digits = text;
  // At most five digits reach stoi, so it cannot overflow or throw. "0" passes this test but still
  // yields 0, which the caller treats as an error.
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  const int value = std::stoi(digits);
  return value <= kMaxTimeoutSeconds ? value : 0;
}

}  // namespace

std::string ShellUsage() {
  return "Usage: nvlshell [-u user] [-p password] [-t seconds] [command words...]\n"
         "  -u user      log in as this user (default RAID)\n"
         "  -p password  log in with this password; no password is asked for\n"
         "  -t, --timeout seconds\n"
         "               a one-shot command ends within this time (default 60); in a session,\n"
         "               the longest wait for one answer (default 300)\n"
         "  -h, --help   show this text\n"
         "  --version    show the version\n"
         "Without -u and -p the default account (~/.config/nvlshell/account) is used when it exists.\n"
         "With command words the command runs once and the program ends; without them commands are\n"
         "read line by line. A password is asked for only on a terminal and only without -p.\n";
}

OptionsResult ParseShellOptions(int argc, char** argv, ShellOptions* out) {
  *out = ShellOptions();
  // Stops getopt from printing its own messages; a bad option shows only in the result.
  opterr = 0;
  optind = 0;  // 0: a full new scan (also of long options) on every call
  OptionsResult result = OptionsResult::kOk;
  static const option kLong[] = {{"help", no_argument, nullptr, 'h'},
                                 {"version", no_argument, nullptr, 'V'},
                                 {"timeout", required_argument, nullptr, 't'},
                                 {nullptr, 0, nullptr, 0}};
  bool help = false, version = false;
  int c;
  while ((c = getopt_long(argc, argv, "u:p:t:h", kLong, nullptr)) != -1) {
    switch (c) {
      case 'u':
        out->user = std::string(optarg).substr(0, kMaxCredential);
        out->haveUser = true;
        break;
      case 'p':
        // The copy must be taken before the argument's bytes are overwritten with zeros below.
        out->password = std::string(optarg).substr(0, kMaxCredential);
        out->havePassword = true;
        // The text lives in the process's argument area, which others can read.
        memset(optarg, 0, strlen(optarg));
        break;
      case 't':
        out->timeoutSeconds = Seconds(optarg);
        // The error is only noted and the scan goes on, so a "-p" after a bad "-t" still has its
        // text wiped.
        if (out->timeoutSeconds == 0) result = OptionsResult::kOptionError;
        break;
      case 'h':
        help = true;
        break;
      case 'V':
        version = true;
        break;
      default:
        result = OptionsResult::kOptionError;
        break;
    }
  }
  // An option error wins over help, and help over version: "-h -t 0" gives kOptionError.
  if (result != OptionsResult::kOk) return result;
  if (help) return OptionsResult::kHelp;
  if (version) return OptionsResult::kVersion;
  // GNU getopt moves words that are not options to the end, so "lscard -t 5" leaves "lscard" here.
  // A command word that starts with '-' needs "--" before it.
  if (optind < argc) {
    out->hasOneShot = true;
    for (int i = optind; i < argc; ++i) {
      out->oneShot += argv[i];
      out->oneShot += ' ';
    }
    // The blank after the last word counts too: 398 characters of words and inner blanks make 399
    // and pass, one more makes 400 and is refused.
    if (out->oneShot.size() >= kCommandText) return OptionsResult::kCommandTooLong;
  }
  return OptionsResult::kOk;
}

}  // namespace zb::shell
