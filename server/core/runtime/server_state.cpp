#include "server/core/runtime/server_state.h"

#include <cstdio>
#include <cstring>
#include <mutex>

ServerStateRecord ServerState;
std::atomic<int> EventsChanged{0};

namespace {
// Guards driverName and the pairing of driverName with scsiPort. Trivially destructible, so it
// stays usable by threads that run during exit.
std::mutex& DriverNameLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
}  // namespace

void SetServerDriver(const char* name, int scsiPort) {
  std::lock_guard<std::mutex> guard(DriverNameLock());
  std::snprintf(ServerState.driverName, sizeof ServerState.driverName, "%s", name ? name : "");
  ServerState.scsiPort = scsiPort;
}

void SetDriverName(const char* name) {
  std::lock_guard<std::mutex> guard(DriverNameLock());
  std::snprintf(ServerState.driverName, sizeof ServerState.driverName, "%s", name ? name : "");
}

void CopyDriverName(char out[36]) {
  std::lock_guard<std::mutex> guard(DriverNameLock());
  std::memcpy(out, ServerState.driverName, sizeof ServerState.driverName);
  out[35] = '\0';
}

std::string GetServerDriver(int* scsiPort) {
  std::lock_guard<std::mutex> guard(DriverNameLock());
  if (scsiPort) *scsiPort = ServerState.scsiPort;
  return std::string(ServerState.driverName, strnlen(ServerState.driverName, sizeof ServerState.driverName));
}

std::string TerminateEventName(unsigned long pid) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%lx", kTerminateEventPrefix, pid);
  return buf;
}
