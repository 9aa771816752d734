#include "shell/client/options.h"

#include <getopt.h>
#include <unistd.h>

#include <cstring>

namespace zb::shell {
namespace {

constexpr size_t kMaxCredential = 63;
constexpr size_t kCommandText = 400;

}  // namespace

OptionsResult ParseShellOptions(int argc, char** argv, ShellOptions* out) {
  *out = ShellOptions();
  opterr = 0;
  optind = 1;
  OptionsResult result = OptionsResult::kOk;
  int c;
  while ((c = getopt(argc, argv, "u:p:")) != -1) {
    switch (c) {
      case 'u':
        out->user = std::string(optarg).substr(0, kMaxCredential);
        out->haveUser = true;
        break;
      case 'p':
        out->password = std::string(optarg).substr(0, kMaxCredential);
        out->havePassword = true;
        // The text lives in the process's argument area, which others can read.
        memset(optarg, 0, strlen(optarg));
        break;
      default:
        result = OptionsResult::kOptionError;
        break;
    }
  }
  if (result != OptionsResult::kOk) return result;
  if (optind < argc) {
    out->hasOneShot = true;
    for (int i = optind; i < argc; ++i) {
      out->oneShot += argv[i];
      out->oneShot += ' ';
    }
    if (!out->haveUser || !out->havePassword) return OptionsResult::kNoCredentials;
    if (out->oneShot.size() >= kCommandText) return OptionsResult::kCommandTooLong;
  }
  return OptionsResult::kOk;
}

}  // namespace zb::shell
