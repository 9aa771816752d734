#include "server/core/http/upload_space.h"

#include <sys/statvfs.h>

#include <map>

#include "platform/mutex.h"

namespace zb {

namespace upload_space {

namespace {

zb::Mutex lock;
std::map<std::string, int64_t> byHolder GUARDED_BY(lock);  // no entry holds 0
int64_t total GUARDED_BY(lock) = 0;

// Free bytes of the file system of `folder` for an unprivileged writer; -1 when unknown.
int64_t FreeBytes(const std::string& folder) {
  struct statvfs st {};
  if (folder.empty() || ::statvfs(folder.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

}  // namespace

bool Take(const std::string& holder, int64_t bytes, const std::string& folder) {
  if (bytes < 0) return false;
  const int64_t free = FreeBytes(folder);
  zb::MutexLock guard(lock);
  auto it = byHolder.find(holder);
  const int64_t mine = it == byHolder.end() ? 0 : it->second;
  if (mine + bytes > kPerHolderBytes || total + bytes > kTotalBytes) return false;
  // The bytes already held are mostly written: what is free must still take the rest and keep
  // the reserve.
  if (free >= 0 && free < bytes + kKeepFreeBytes) return false;
  if (bytes == 0) return true;
  byHolder[holder] = mine + bytes;
  total += bytes;
  return true;
}

void Give(const std::string& holder, int64_t bytes) {
  if (bytes <= 0) return;
  zb::MutexLock guard(lock);
  auto it = byHolder.find(holder);
  if (it == byHolder.end()) return;
  const int64_t given = bytes < it->second ? bytes : it->second;
  it->second -= given;
  total -= given;
  if (it->second == 0) byHolder.erase(it);
}

int64_t Held(const std::string& holder) {
  zb::MutexLock guard(lock);
  if (holder.empty()) return total;
  auto it = byHolder.find(holder);
  return it == byHolder.end() ? 0 : it->second;
}

}  // namespace upload_space

}  // namespace zb
