// Where the programs keep their files on Linux.
//
// Each folder is found once per process and may be overridden by an environment variable, so that
// tests can run several servers side by side:
//   program folder    NVLZB_PROGRAM_DIR  default: the folder of /proc/self/exe
//                     ("next to the program": DrvSvr.ini, bayctl.conf, smart.def, webguiroot/, nvl_error.log)
//   system folder     NVLZB_SYSTEM_DIR   default: /var/lib/zephon (default data-file folder)
//   run folder        NVLZB_RUN_DIR      default: /run/zephon, mode 0700 (named mutexes, sockets)
//   temporary folder  a private mkdtemp folder (0700) under $TMPDIR (or /tmp), made on first use and
//                     removed at normal process exit.
// All functions are thread-safe. They return paths without a trailing '/'. The system, run and
// temporary folders are created when missing; a folder that cannot be created is still returned
// (callers then fail on their own file operations and report the path).
#pragma once

#include <string>

namespace zb::platform {

std::string ProgramDir();
std::string SystemDir();
std::string RunDir();
std::string TempDir();

// True when the private temporary folder of TempDir exists, is a folder of this user and is closed to
// others; false with the path that could not be made in *error.
bool TempDirUsable(std::string* error);

// Removes the private temporary folders ("zephon.<pid>.XXXXXX" under $TMPDIR or /tmp) of processes
// that no longer exist, with their contents; folders of other users and links are left alone.
// Returns how many were removed. Any thread.
int RemoveStaleTempFolders();

// Joins a folder and a file name with exactly one '/'.
std::string JoinPath(const std::string& dir, const std::string& name);

// A per-user folder after the XDG rule: the value of the environment variable `xdgVariable` when it
// is an absolute path, else `underHome` below the home folder ($HOME when absolute, else the
// password entry's home). Returns "" when no home folder is known. Any thread.
std::string UserFolder(const char* xdgVariable, const std::string& underHome);

// Creates a folder and its missing parents with the given mode. Returns true when it exists afterwards.
bool MakeDirs(const std::string& path, unsigned mode = 0755);

}  // namespace zb::platform
