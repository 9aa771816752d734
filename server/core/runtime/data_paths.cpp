/*
 * Keeps one process-wide table of data file paths, all built from a single folder.
 * ComputeDataFolder chooses that folder from the configured value or the system folder,
 * BuildDataPaths joins the file names to it and stores the results under the table's lock, and the
 * getters hand out copies. DataPathsOutdated repeats the folder choice without writing anything
 * back, so a caller can tell whether another build is due. The support file and enclosure script
 * paths bypass the table and are worked out on each call.
 */
#include "server/core/runtime/data_paths.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "platform/folders.h"
#include "platform/mutex.h"
#include "server/core/runtime/drvsvr_keys.h"
#include "server/core/runtime/server_state.h"

namespace zb {

namespace {

struct DataPathTable {
  zb::Mutex lock;
  std::string folder GUARDED_BY(lock);
  bool provisional GUARDED_BY(lock) = false;  // the folder only stands in (see ComputeDataFolder)
  std::string eventLog GUARDED_BY(lock);
  std::string recoveryList GUARDED_BY(lock);
  std::string userFile GUARDED_BY(lock);
  std::string mailSettings GUARDED_BY(lock);
  std::string taskFile GUARDED_BY(lock);
  std::string firmwareImage GUARDED_BY(lock);
  std::string promptFile GUARDED_BY(lock);
};

// Made on first use and never destroyed: late threads may still read it at exit.
DataPathTable& Paths() {
  static DataPathTable* table = new DataPathTable();
  return *table;
}

// Takes a pointer to member so that one locked read serves every path getter. The copy is made
// before the guard ends, so a rebuild on another thread cannot change the text while it is being
// read.
std::string Get(std::string DataPathTable::*field) {
  DataPathTable& t = Paths();
  zb::MutexLock guard(t.lock);
  return t.*field;
}

bool FolderExists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The driver name as it may appear in a file name.
std::string SafeDriverName() {
  char name[36];
  CopyDriverName(name);
  // strnlen stops at the buffer's end, so a name that fills all 36 bytes without a terminator is
  // not read past.
  std::string safe(name, strnlen(name, sizeof name));
  for (char& c : safe) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '.';
    if (!ok) c = '_';
  }
  if (safe == "." || safe == "..") safe = "_";
  return safe;
}

}  // namespace

void LoadEventLogPath(void* /*reserved*/, char* out) {
  if (out == nullptr) return;
  char value[kDrvSvrValueSize];
  if (ReadDrvSvrKey("EventLogPath", value) == 0) {
    // At most 259 characters and the terminator fit; a longer value is cut, and FolderExists then
    // tests the cut text.
    std::snprintf(out, kDataPathSize, "%s", value);
    return;
  }
  std::snprintf(out, kDataPathSize, "%s", zb::platform::SystemDir().c_str());
}

int StoreEventLogPath(void* /*reserved*/, const char* text) {
  if (text == nullptr) return -1;
  return WriteDrvSvrKey("EventLogPath", text);
}

namespace {

// The data folder a build takes now; *provisional when the controller cannot be told (the driver
// is missing) while a controller's own section configures "EventLogPath": the folder is then not
// known yet, and the system folder stands in without being written back.
// A missing folder is written back as the system folder only when `writeBack`.
std::string ComputeDataFolder(bool* provisional, bool writeBack) {
  // Only this flag is wanted from ControllerSectionName; the name is dropped. An unknown
  // controller alone does not make the build provisional: with no "EventLogPath" in a controller's
  // section there is no other folder to wait for.
  bool unknown = false;
  (void)ControllerSectionName(&unknown);
  *provisional = unknown && ControllerSectionsHoldKey("EventLogPath");
  char configured[kDataPathSize];
  LoadEventLogPath(nullptr, configured);
  std::string folder = configured;
  if (!FolderExists(folder)) {
    folder = zb::platform::SystemDir();
    if (writeBack && !*provisional) StoreEventLogPath(nullptr, folder.c_str());
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // By here "/srv/log//" has become "/srv/log", while a lone "/" is kept by the size test.
  // DataPathsOutdated compares these texts, so an added trailing slash does not count as a new
  // folder.
  return folder;
}

}  // namespace

bool DataPathsProvisional() {
  DataPathTable& t = Paths();
  zb::MutexLock guard(t.lock);
  return t.provisional;
}

bool DataPathsOutdated() {
  bool provisional = false;
  const std::string folder = ComputeDataFolder(&provisional, false);
  return DataPathsProvisional() || folder != DataFolder();
}

void BuildDataPaths() {
  bool provisional = false;
  const std::string folder = ComputeDataFolder(&provisional, true);

  using zb::platform::JoinPath;
  // The settings, the folder and the driver name are looked up before the table is locked, so
  // getters on other threads do not wait for them. A driver named "a b" gives "nvlzb_a_b.log".
  const std::string eventLog = JoinPath(folder, "nvlzb_" + SafeDriverName() + ".log");
  DataPathTable& t = Paths();
  // One guard covers all the assignments, so no getter sees a half-written path. Two separate
  // getter calls can still straddle a rebuild and return paths in different folders.
  zb::MutexLock guard(t.lock);
  t.folder = folder;
  t.provisional = provisional;
  t.eventLog = eventLog;
  t.recoveryList = JoinPath(folder, "nvlzbrec.bin");
  t.userFile = JoinPath(folder, "nvlzbuser.dat");
  t.mailSettings = JoinPath(folder, "nvlzbmailset.dat");
  t.taskFile = JoinPath(folder, "nvlzbtask.dat");
  t.firmwareImage = JoinPath(folder, "nvlzbbios.bin");
  t.promptFile = JoinPath(folder, "nvlzbprompt.dat");
}

std::string DataFolder() { return Get(&DataPathTable::folder); }
std::string EventLogFilePath() { return Get(&DataPathTable::eventLog); }
std::string RecoveryListPath() { return Get(&DataPathTable::recoveryList); }
std::string UserFilePath() { return Get(&DataPathTable::userFile); }
std::string MailSettingsFilePath() { return Get(&DataPathTable::mailSettings); }
std::string TaskFilePath() { return Get(&DataPathTable::taskFile); }
std::string FirmwareImagePath() { return Get(&DataPathTable::firmwareImage); }
std::string PromptFilePath() { return Get(&DataPathTable::promptFile); }
std::string EnclosureScriptFolder() { return zb::platform::SettingsDir(); }

std::string BayctlConfPath() {
  const std::string chosen = zb::platform::JoinPath(EnclosureScriptFolder(), "bayctl.conf");
  const std::string earlier = zb::platform::JoinPath(zb::platform::ProgramDir(), "bayctl.conf");
  struct stat st;
  // The program folder's file is chosen only when nothing can be examined at the settings path and
  // something can at the other. With neither present the settings path is returned, so the result
  // may name a file that does not exist.
  if (chosen != earlier && stat(chosen.c_str(), &st) != 0 && stat(earlier.c_str(), &st) == 0) return earlier;
  return chosen;
}

std::string SupportFilePath(const char* name) { return zb::platform::JoinPath(zb::platform::TempDir(), name); }

void RemoveSupportFiles() {
  // The result of unlink is ignored, so a file that was never written does not stop the removal of
  // the rest.
  for (const char* name : kSupportFileNames) unlink(SupportFilePath(name).c_str());
}

void SetRecoveryListPath(const std::string& path) {
  DataPathTable& t = Paths();
  zb::MutexLock guard(t.lock);
  t.recoveryList = path;
}

}  // namespace zb
