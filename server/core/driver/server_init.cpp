#include "server/core/driver/server_init.h"

#include <mutex>

#include "server/core/access/user_file.h"
#include "server/core/runtime/data_paths.h"
#include "server/core/runtime/file_mutexes.h"
#include "server/core/runtime/server_state.h"

namespace {

// Never destroyed: late threads may still ask.
std::mutex& NameLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::string& InitializedName() {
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
  std::lock_guard<std::mutex> guard(NameLock());
  InitializedName() = name;
  return 0;
}

std::string InitializedDriverName() {
  std::lock_guard<std::mutex> guard(NameLock());
  return InitializedName();
}
