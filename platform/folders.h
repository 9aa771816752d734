// Where the programs keep their files on Linux.
//
// Each folder is found once per process and may be overridden by an environment variable, so that
// tests can run several servers side by side:
//   program folder    NVLZB_PROGRAM_DIR  default: the folder of /proc/self/exe
//                     ("next to the program": smart.def, webguiroot/; in a build also DrvSvr.ini,
//                     bayctl.conf and nvl_error.log, see below)
//   system folder     NVLZB_SYSTEM_DIR   default: /var/lib/zephon (default data-file folder)
//   run folder        NVLZB_RUN_DIR      default: /run/zephon, mode 0700 (named mutexes, sockets)
//   temporary folder  a private mkdtemp folder (0700) under $TMPDIR (or /tmp), made on first use and
//                     removed at normal process exit.
//   settings folder   where "DrvSvr.ini" and its lock live, and the chosen enclosure script "bayctl.conf"
//   log folder        where "nvl_error.log" is written
// The settings and log folders are the program folder, except for a program that runs from the
// installed program folder (chosen when the build is configured, platform/build_config.h) without
// NVLZB_PROGRAM_DIR: it keeps its settings and its log in the configured installed folders
// (/etc/opt/zephon and /var/log/zephon by default), so that the installed program folder is only read.
// All functions are thread-safe. They return paths without a trailing '/'. The system, run and
// temporary folders are created when missing; a folder that cannot be created is still returned
// (callers then fail on their own file operations and report the path).
#pragma once

#include <string>

namespace zb::platform {

// The defaults of the system and run folders.
inline constexpr const char kDefaultSystemDir[] = "/var/lib/zephon";
inline constexpr const char kDefaultRunDir[] = "/run/zephon";

std::string ProgramDir();
std::string SystemDir();
// The system folder's path as SystemDir gives it, without making it: for those that only look.
std::string SystemDirPath();
std::string RunDir();
std::string TempDir();
std::string SettingsDir();
std::string LogDir();

// "DrvSvr.ini" in the settings folder, and "nvl_error.log" in the log folder.
std::string ConnectionSettingsFile();
std::string ErrorLogFile();

// The rule behind SettingsDir and LogDir: `installedFolder` when it is not empty, the program folder
// was not given by NVLZB_PROGRAM_DIR (`overridden`) and `programDir` is `installedProgramDir`;
// otherwise `programDir`. Pure.
std::string ChooseDataFolder(const std::string& programDir, bool overridden, const std::string& installedProgramDir,
                             const std::string& installedFolder);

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
