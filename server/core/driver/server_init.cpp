/*
 * Prepares the server's files in a fixed order and then records the driver name, which
 * ReopenDriver compares with the newly read one to decide whether this set-up must run again.
 */
#include "server/core/driver/server_init.h"

#include "platform/mutex.h"
#include "server/core/access/user_file.h"
#include "server/core/runtime/data_paths.h"
#include "server/core/runtime/file_mutexes.h"
#include "server/core/runtime/server_state.h"

namespace zb {

namespace {

// Never destroyed: late threads may still ask.
zb::Mutex& NameLock() {
  static zb::Mutex* lock = new zb::Mutex;
  return *lock;
}
std::string& InitializedName() REQUIRES(NameLock()) {
  static std::string* name = new std::string;
  return *name;
}

}  // namespace

int InitServer() {
  CreateFileMutexes();
  BuildDataPaths();
  ServerFlags::Set(ServerFlags::MailSettingsChanged | ServerFlags::EventsToMail | ServerFlags::TasksChanged);
  InitUserFile();
  int port = 0;
  std::string name = GetServerDriver(&port);
  zb::MutexLock guard(NameLock());
  // Stored last: while the files are still being set up, InitializedDriverName goes on answering
  // the previous name.
  InitializedName() = name;
  return 0;
}

std::string InitializedDriverName() {
  zb::MutexLock guard(NameLock());
  return InitializedName();
}

}  // namespace zb
