/*
 * Holds the process-wide state and the functions that keep related parts of it consistent. The
 * driver name and its port change under one lock, so GetServerDriver never pairs a new name with
 * an old port. Page changes are counted by an atomic number that needs no lock.
 */
#include "server/core/runtime/server_state.h"

#include <cstdio>
#include <cstring>

#include "platform/mutex.h"

namespace zb {

ServerStateRecord ServerState;
std::atomic<int> EventsChanged{0};

namespace {
std::atomic<uint64_t> g_pageChanges{1};
}  // namespace

uint64_t PageChangeNumber() { return g_pageChanges.load(); }

void NotePageChange() { g_pageChanges.fetch_add(1); }

void NoteEventsChanged(int notice) {
  // The notice is stored before the number moves, so a reader that sees the new number finds the
  // notice already set.
  EventsChanged.store(notice);
  NotePageChange();
}

// Never destroyed, so it stays usable by threads that run during exit.
zb::Mutex& DriverNameLock() {
  static zb::Mutex* lock = new zb::Mutex;
  return *lock;
}

void SetServerDriver(const char* name, int scsiPort) {
  zb::MutexLock guard(DriverNameLock());
  std::snprintf(ServerState.driverName, sizeof ServerState.driverName, "%s", name ? name : "");
  ServerState.scsiPort = scsiPort;
}

void SetDriverName(const char* name) {
  zb::MutexLock guard(DriverNameLock());
  std::snprintf(ServerState.driverName, sizeof ServerState.driverName, "%s", name ? name : "");
}

void CopyDriverName(char out[36]) {
  zb::MutexLock guard(DriverNameLock());
  std::memcpy(out, ServerState.driverName, sizeof ServerState.driverName);
  out[35] = '\0';
}

std::string GetServerDriver(int* scsiPort) {
  zb::MutexLock guard(DriverNameLock());
  if (scsiPort) *scsiPort = ServerState.scsiPort;
  return std::string(ServerState.driverName, strnlen(ServerState.driverName, sizeof ServerState.driverName));
}

std::string TerminateEventName(unsigned long pid) {
  // The 21-character prefix, up to 16 hexadecimal digits and the terminator need 38 bytes; id 255
  // ends in "ff".
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%lx", kTerminateEventPrefix, pid);
  return buf;
}

}  // namespace zb
