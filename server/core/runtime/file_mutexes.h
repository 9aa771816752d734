// The five machine-wide named mutexes that guard the server's data files across the server
// processes of all driver instances (platform named mutexes in the run folder).
//
// The mutex objects are created once per process and never destroyed, so threads that still run
// at exit may use them. Every function here may be called from any thread. Ownership is recursive
// for the owning thread: a thread that holds a kind may take it again (each Wait needs its Release).
#pragma once

namespace zb {

enum FileMutexKind : int {
  kUserFileMutex = 1,          // "nvlzb_user_file_mutex": the user file and the prompt marker
  kMailSettingsFileMutex = 2,  // "nvlzb_mailset_file_mutex": the mail settings file
  kEventFileMutex = 3,         // "nvlzb_event_file_mutex": the event log
  kSendMailMutex = 4,          // "nvlzb_send_mail_mutex": sending one mail
  kDrvSvrFileMutex = 5,        // "nvlzb_drvsvr_file_mutex": the server's writes to DrvSvr.ini
};

// The name of a kind; null for a value outside 1 to 5.
const char* FileMutexName(int kind);

// Creates (or opens) the five mutexes. Mutexes already open stay as they are, so a second call
// (after a driver switch) never disturbs a thread that holds one. A mutex that cannot be opened
// now is tried again by the next WaitFileMutex of its kind.
void CreateFileMutexes();

// Waits without a time limit for the mutex of the kind `kind` points to (opening it first when
// CreateFileMutexes has not run yet). Returns true when the caller owns it; false for a null
// pointer, a kind outside 1 to 5 (nothing happens) or a mutex that cannot be opened or taken.
bool WaitFileMutex(const FileMutexKind* kind);

// Releases one level of the caller's ownership of that kind. A null pointer or a kind outside
// 1 to 5 does nothing. Call it only after a WaitFileMutex that returned true.
void ReleaseFileMutex(const FileMutexKind* kind);

// Scope guard over WaitFileMutex/ReleaseFileMutex for one thread.
class FileMutexGuard {
 public:
  explicit FileMutexGuard(FileMutexKind kind) : kind_(kind), owned_(WaitFileMutex(&kind_)) {}
  ~FileMutexGuard() {
    if (owned_) ReleaseFileMutex(&kind_);
  }
  // True when the mutex was taken.
  bool Owned() const { return owned_; }
  FileMutexGuard(const FileMutexGuard&) = delete;
  FileMutexGuard& operator=(const FileMutexGuard&) = delete;

 private:
  FileMutexKind kind_;
  bool owned_;
};

}  // namespace zb
