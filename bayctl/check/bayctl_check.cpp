// bayctl-check FILE...: checks enclosure script files before they are installed as "bayctl.conf".
// Each file is loaded and every script parsed as the server does at start; nothing is run and
// nothing is sent to an enclosure. Exit status: 0 all files are fine, 1 a file has an error, 2 a
// file cannot be opened or no file was given.
#include <cstdio>
#include <cstring>
#include <string>

#include "bayctl/conf/file_check.h"
#include "platform/program_info.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs(zb::platform::VersionLine("bayctl-check").c_str(), stdout);
    return 0;
  }
  if (argc < 2 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
    std::fprintf(argc < 2 ? stderr : stdout,
                 "Usage: bayctl-check FILE...\n"
                 "Loads each enclosure script file and parses every script in it, as the server does at\n"
                 "start, without running any. Prints \"FILE: OK, ...\" or \"FILE:LINE:COLUMN: reason\".\n");
    return argc < 2 ? 2 : 0;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    std::string report;
    const int result = bayctl::CheckScriptFilePath(argv[i], &report);
    std::fprintf(result == 0 ? stdout : stderr, "%s\n", report.c_str());
    if (result > status) status = result;
  }
  return status;
}
