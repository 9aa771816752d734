// The console options of nvlzbsvc: install, remove, start, stop, pause and continue the service
// through systemd (systemctl, started by absolute path, never through a shell).
//
// Single-threaded: called once from main. Output goes to the given stream.
#pragma once

#include <cstdio>
#include <string>

namespace zb::service {

struct ConsoleEnvironment {
  std::string programPath;                    // the real path of this program
  std::string unitDir = "/etc/systemd/system";
  // Where the package installs its unit (the configured unit folder).
  std::string packagedUnitDir;
  std::string systemctl;                      // absolute path of systemctl
  std::string systemdRunDir = "/run/systemd/system";  // exists while systemd runs the system
  FILE* out = stdout;
};

// The environment of the running program: /proc/self/exe resolved, the first systemctl of
// /usr/bin and /bin.
ConsoleEnvironment DefaultConsoleEnvironment();

// The usage text.
extern const char* const kUsageText;

// True when `arg` is one of the console options handled by RunConsoleOption (any case);
// "-test" is not one of them.
bool IsConsoleOption(const std::string& arg);

// Runs one option ("-install", "-uninstall", "-start", "-stop", "-pause", "-continue", compared
// without regard to case); any other text prints the usage. "-install" writes the unit for this
// program into unitDir and reloads systemd; it enables nothing. For the installed program whose
// package installed the unit into packagedUnitDir, "-install" writes no copy (a copy in unitDir
// would hide every later packaged unit): it removes a copy an earlier "-install" wrote and reloads;
// "-uninstall" then removes only such a copy, and refuses to touch the packaged unit. Every option needs systemd: when the
// system does not run it (no systemdRunDir) or systemctl is missing, the option says so and does
// nothing. Returns the exit code: 0 after the action, -1 when a step failed (its message printed)
// or for the usage.
int RunConsoleOption(const std::string& option, const ConsoleEnvironment& env);

}  // namespace zb::service
