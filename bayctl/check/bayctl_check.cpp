// bayctl-check FILE...: checks enclosure script files before they are installed as "bayctl.conf".
// Each file is loaded and every script parsed as the server does at start; nothing is run and
// nothing is sent to an enclosure. A file that loads is then checked against the time budgets of
// script runs: each place where its sleeps can exceed a budget is a warning on standard error (the
// file still counts as fine). Exit status: 0 all files are fine, 1 a file has an error, 2 a file
// cannot be opened or no file was given.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bayctl/conf/budget_check.h"
#include "bayctl/conf/file_check.h"
#include "bayctl/conf/script_file.h"
#include "platform/program_info.h"
#include "platform/standard_output.h"

namespace {

// The time-budget warnings of a file that loaded.
std::vector<std::string> BudgetWarnings(const char* path) {
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) return {};
  bayctl::ScriptFile file;
  bayctl::LoadError error;
  const bool ok = bayctl::LoadScriptFile(f, &file, &error);
  std::fclose(f);
  return ok ? bayctl::CheckTimeBudgets(file, path) : std::vector<std::string>{};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs(zb::platform::VersionLine("bayctl-check").c_str(), stdout);
    return zb::platform::FinishOutput("bayctl-check", 0);
  }
  if (argc < 2 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
    std::fprintf(argc < 2 ? stderr : stdout,
                 "Usage: bayctl-check FILE...\n"
                 "Loads each enclosure script file and parses every script in it, as the server does at\n"
                 "start, without running any. Prints \"FILE: OK, ...\" or \"FILE:LINE:COLUMN: reason\",\n"
                 "and \"FILE:LINE:COLUMN: warning: ...\" where sleeps can exceed a script's time budget\n"
                 "(5 s for a script of a property, 30 s for a call such as a listing or .init).\n");
    return zb::platform::FinishOutput("bayctl-check", argc < 2 ? 2 : 0);
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    std::string report;
    const int result = bayctl::CheckScriptFilePath(argv[i], &report);
    std::fprintf(result == 0 ? stdout : stderr, "%s\n", report.c_str());
    if (result > status) status = result;
    if (result == 0) {
      for (const std::string& warning : BudgetWarnings(argv[i])) std::fprintf(stderr, "%s\n", warning.c_str());
    }
  }
  return zb::platform::FinishOutput("bayctl-check", status);
}
