/*
 * Clears what dead server processes left on disk and in shared memory. RemoveLeftovers runs three
 * sweeps and adds up their counts: data file copies by folder, private temporary folders, then
 * stop semaphores. File copies are judged by name, owner and age, semaphores by whether the
 * process in their name still exists. A folder that cannot be opened or an item that cannot be
 * removed adds nothing and does not stop the rest.
 */
#include "server/core/life/leftovers.h"

#include <dirent.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <set>

#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "server/core/runtime/server_state.h"
#include "server/core/runtime/text_utils.h"

namespace zb {

namespace {

void Report(const std::string& what) {
  std::printf("Removed leftover %s\n", EscapeControlCharacters(what).c_str());
  std::fflush(stdout);
}

// Signal 0 only probes. ESRCH alone proves absence; EPERM means the process exists under another
// user. Zero and negative ids are excluded because kill would address process groups.
bool ProcessGone(long pid) { return pid > 0 && pid != getpid() && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

int RemoveDataFileTemps(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return 0;
  int removed = 0;
  const time_t now = time(nullptr);
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (!IsDataFileTemp(name)) continue;
    const std::string path = zb::platform::JoinPath(folder, name);
    struct stat st;
    // lstat does not follow a symbolic link, so a link with a matching name is left alone.
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
    // A modification time in the future gives a negative age, so that file stays.
    if (now - st.st_mtime < kLeftoverAgeSeconds) continue;
    if (unlink(path.c_str()) == 0) {
      Report(path);
      ++removed;
    }
  }
  closedir(dir);
  return removed;
}

int RemoveDeadStopEvents() {
  // Named semaphores live in /dev/shm as "sem.<name>".
  DIR* dir = opendir("/dev/shm");
  if (dir == nullptr) return 0;
  const std::string prefix = std::string("sem.") + kTerminateEventPrefix;
  int removed = 0;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string hex = name.substr(prefix.size());
    // stol would throw on an empty suffix and read "12xy" as 0x12, so both are rejected first. A
    // suffix of "1a2b" is process 6699.
    if (hex.empty() || hex.size() > 8 || hex.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
    const long pid = std::stol(hex, nullptr, 16);
    if (!ProcessGone(pid)) continue;
    // Dropping the four characters "sem." and adding a slash turns the file name back into the
    // name sem_unlink takes.
    const std::string semaphore = "/" + name.substr(4);
    if (sem_unlink(semaphore.c_str()) == 0) {
      Report(semaphore);
      ++removed;
    }
  }
  closedir(dir);
  return removed;
}

}  // namespace

bool IsDataFileTemp(const std::string& name) {
  std::string base;
  if (!zb::platform::IsAtomicWriteTemp(name, &base)) return false;
  return base == "DrvSvr.ini" || base.compare(0, 5, "nvlzb") == 0 || base.compare(0, 7, "nvlrec_") == 0;
}

int RemoveLeftovers(const std::vector<std::string>& dataFolders) {
  int removed = 0;
  // The set makes a folder that is named twice, or is also the program folder, be scanned once.
  std::set<std::string> folders(dataFolders.begin(), dataFolders.end());
  folders.insert(zb::platform::ProgramDir());
  folders.insert(zb::platform::SettingsDir());
  for (const std::string& folder : folders) {
    if (!folder.empty()) removed += RemoveDataFileTemps(folder);
  }
  const int temps = zb::platform::RemoveStaleTempFolders();
  if (temps > 0) {
    std::printf("Removed leftover %d private temporary folder(s)\n", temps);
    std::fflush(stdout);
  }
  removed += temps;
  removed += RemoveDeadStopEvents();
  return removed;
}

}  // namespace zb
