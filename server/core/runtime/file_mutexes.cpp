#include "server/core/runtime/file_mutexes.h"

#include "platform/mutex.h"
#include "platform/named_mutex.h"

namespace zb {

namespace {

constexpr const char* kNames[5] = {
    "nvlzb_user_file_mutex", "nvlzb_mailset_file_mutex", "nvlzb_event_file_mutex",
    "nvlzb_send_mail_mutex", "nvlzb_drvsvr_file_mutex",
};

struct FileMutexTable {
  zb::Mutex openLock;  // serialises opening (no field of its own); never held while waiting for a mutex
  zb::platform::NamedMutex mutexes[5];
};

// Made on first use and never destroyed.
FileMutexTable& Table() {
  static FileMutexTable* table = new FileMutexTable();
  return *table;
}

// The mutex of a kind, opened when it is not open yet; null when it cannot be opened.
zb::platform::NamedMutex* OpenKind(int kind) {
  FileMutexTable& t = Table();
  zb::MutexLock guard(t.openLock);
  zb::platform::NamedMutex& m = t.mutexes[kind - 1];
  if (!m.IsOpen() && !m.Open(kNames[kind - 1])) return nullptr;
  return &m;
}

bool ValidKind(const FileMutexKind* kind) { return kind != nullptr && *kind >= 1 && *kind <= 5; }

}  // namespace

const char* FileMutexName(int kind) {
  if (kind < 1 || kind > 5) return nullptr;
  return kNames[kind - 1];
}

void CreateFileMutexes() {
  for (int kind = 1; kind <= 5; ++kind) (void)OpenKind(kind);
}

bool WaitFileMutex(const FileMutexKind* kind) {
  if (!ValidKind(kind)) return false;
  zb::platform::NamedMutex* m = OpenKind(*kind);
  return m != nullptr && m->Lock(-1);
}

void ReleaseFileMutex(const FileMutexKind* kind) {
  if (!ValidKind(kind)) return;
  zb::platform::NamedMutex& m = Table().mutexes[*kind - 1];
  if (m.IsOpen()) m.Unlock();
}

}  // namespace zb
