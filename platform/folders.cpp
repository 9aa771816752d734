// Where the programs keep their files: the program, settings, log, system, run and private temporary
// folders.
#include "platform/folders.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <ftw.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/build_config.h"
#include "platform/mutex.h"

namespace zb::platform {
namespace {

// An override from the environment, or the empty text when it is unset or empty.
std::string FromEnv(const char* var) {
  const char* v = getenv(var);
  return (v != nullptr && *v != '\0') ? std::string(v) : std::string();
}

// Drops trailing '/' but keeps a lone "/".
std::string StripTrailingSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::string FindProgramDir() {
  std::string dir = FromEnv("NVLZB_PROGRAM_DIR");
  if (dir.empty()) {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) {
      std::string exe(buf, static_cast<size_t>(n));
      size_t slash = exe.rfind('/');
      dir = slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
      if (dir.empty()) dir = "/";
    } else {
      dir = ".";
    }
  }
  return StripTrailingSlash(dir);
}

std::string FolderPath(const char* var, const char* def) {
  std::string dir = FromEnv(var);
  if (dir.empty()) dir = def;
  return StripTrailingSlash(dir);
}

std::string FindFolder(const char* var, const char* def, unsigned mode) {
  std::string dir = FolderPath(var, def);
  MakeDirs(dir, mode);
  return dir;
}

// The private temporary folder: made by this process, removed by it at normal exit. A child made
// with fork shares the path but never removes it.
struct TempFolder {
  zb::Mutex lock;
  std::string path GUARDED_BY(lock);
  pid_t owner GUARDED_BY(lock) = 0;
};

TempFolder& Temp() {
  static TempFolder* t = new TempFolder;  // never destroyed: late threads may still ask for it
  return *t;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

void RemoveTempFolder() {
  TempFolder& t = Temp();
  zb::MutexLock g(t.lock);
  if (t.path.empty() || t.owner != getpid()) return;
  nftw(t.path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  t.path.clear();
}

}  // namespace

std::string ProgramDir() {
  static const std::string dir = FindProgramDir();
  return dir;
}

std::string ChooseDataFolder(const std::string& programDir, bool overridden, const std::string& installedProgramDir,
                             const std::string& installedFolder) {
  if (overridden || installedFolder.empty() || installedProgramDir.empty()) return programDir;
  if (StripTrailingSlash(programDir) != StripTrailingSlash(installedProgramDir)) return programDir;
  return StripTrailingSlash(installedFolder);
}

namespace {

// A data folder of the installed tree, made when missing (the package makes it; a plain
// "cmake --install" does not).
std::string FindDataFolder(const char* installedFolder) {
  const std::string dir = ChooseDataFolder(ProgramDir(), !FromEnv("NVLZB_PROGRAM_DIR").empty(),
                                           ZB_INSTALLED_PROGRAM_DIR, installedFolder);
  if (dir != ProgramDir()) MakeDirs(dir, 0755);
  return dir;
}

}  // namespace

std::string SettingsDir() {
  static const std::string dir = FindDataFolder(ZB_INSTALLED_SETTINGS_DIR);
  return dir;
}

std::string LogDir() {
  static const std::string dir = FindDataFolder(ZB_INSTALLED_LOG_DIR);
  return dir;
}

std::string ConnectionSettingsFile() { return JoinPath(SettingsDir(), "DrvSvr.ini"); }

std::string ErrorLogFile() { return JoinPath(LogDir(), "nvl_error.log"); }

std::string SystemDir() {
  static const std::string dir = FindFolder("NVLZB_SYSTEM_DIR", kDefaultSystemDir, 0755);
  return dir;
}

std::string SystemDirPath() { return FolderPath("NVLZB_SYSTEM_DIR", kDefaultSystemDir); }

std::string RunDir() {
  static const std::string dir = FindFolder("NVLZB_RUN_DIR", kDefaultRunDir, 0700);
  return dir;
}

std::string TempDir() {
  TempFolder& t = Temp();
  zb::MutexLock g(t.lock);
  if (!t.path.empty() && t.owner == getpid()) return t.path;
  std::string parent = FromEnv("TMPDIR");
  if (parent.empty()) parent = "/tmp";
  parent = StripTrailingSlash(parent);
  MakeDirs(parent, 0700);
  // The owner's process id is part of the name, so that a later start can recognise and remove the
  // folders of processes that ended without cleaning up (RemoveStaleTempFolders).
  std::string tmpl = JoinPath(parent, "zephon." + std::to_string(getpid()) + ".XXXXXX");
  if (mkdtemp(tmpl.data()) == nullptr) {
    // Not made: the caller's own file operations fail on this path and report it; the next call
    // tries again.
    return tmpl;
  }
  bool first = t.owner == 0;
  t.path = tmpl;
  t.owner = getpid();
  if (first) atexit(RemoveTempFolder);
  return t.path;
}

std::string UserFolder(const char* xdgVariable, const std::string& underHome) {
  const char* xdg = getenv(xdgVariable);
  if (xdg && xdg[0] == '/') return xdg;
  std::string home;
  const char* env = getenv("HOME");
  if (env && env[0] == '/') {
    home = env;
  } else {
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/') {
      home = found->pw_dir;
    }
  }
  if (home.empty()) return "";
  return JoinPath(home, underHome);
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  size_t end = dir.size();
  while (end > 0 && dir[end - 1] == '/') --end;
  size_t start = 0;
  while (start < name.size() && name[start] == '/') ++start;
  return dir.substr(0, end) + "/" + name.substr(start);
}

bool MakeDirs(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  std::string p = StripTrailingSlash(path);
  // Create every missing parent from the top down.
  for (size_t pos = p.find('/', 1); pos != std::string::npos; pos = p.find('/', pos + 1)) {
    std::string part = p.substr(0, pos);
    if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  if (mkdir(p.c_str(), mode) != 0 && errno != EEXIST) return false;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool TempDirUsable(std::string* error) {
  const std::string path = TempDir();
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 0077) == 0) {
    return true;
  }
  if (error != nullptr) *error = path;
  return false;
}

int RemoveStaleTempFolders() {
  std::string parent = FromEnv("TMPDIR");
  if (parent.empty()) parent = "/tmp";
  parent = StripTrailingSlash(parent);
  DIR* dir = opendir(parent.c_str());
  if (dir == nullptr) return 0;
  int removed = 0;
  const std::string prefix = "zephon.";
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const size_t dot = name.find('.', prefix.size());
    if (dot == std::string::npos || dot == prefix.size() || name.size() != dot + 7) continue;
    const std::string digits = name.substr(prefix.size(), dot - prefix.size());
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const long pid = std::stol(digits);
    if (pid <= 0 || pid == getpid() || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    const std::string path = JoinPath(parent, name);
    struct stat st;
    // Only our own folders: a real folder of this user, never through a link.
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
    nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    ++removed;
  }
  closedir(dir);
  return removed;
}

}  // namespace zb::platform
