// The "--version" and "--help" answers.
#include "platform/program_info.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/build_config.h"

namespace zb::platform {

// Answers a lone "--version" or "--help" on standard output and tells the caller through the
// result whether it did.
std::string VersionLine(const char* program) { return std::string(program) + " " + ZB_VERSION + "\n"; }

bool AnswerInfoOption(int argc, char** argv, const char* program, const char* usage, bool shortHelp) {
  // With a second argument, even after "--version", nothing is printed and the result is false.
  if (argc != 2 || argv[1] == nullptr) return false;
  const char* arg = argv[1];
  if (std::strcmp(arg, "--version") == 0) {
    std::fputs(VersionLine(program).c_str(), stdout);
  } else if (std::strcmp(arg, "--help") == 0 || (shortHelp && std::strcmp(arg, "-h") == 0)) {
    std::fputs(usage, stdout);
  } else {
    return false;
  }
  std::fflush(stdout);
  return true;
}

}  // namespace zb::platform
