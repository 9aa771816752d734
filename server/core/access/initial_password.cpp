/*
 * Looks up the configured initial password and tells whether a stored hash belongs to it or to the
 * factory value, by hashing both candidates and comparing.
 */
#include "server/core/access/initial_password.h"

#include <cstring>
#include <string>

#include "platform/profile.h"
#include "server/core/access/password_hash.h"
#include "server/core/runtime/drvsvr_keys.h"

namespace zb {

void LoadInitialPassword(char* out) {
  if (out == nullptr) return;
  constexpr const char* kKey = "Initial Password";
  std::string value;
  char buffer[kDrvSvrValueSize];
  if (ReadDrvSvrKey(kKey, buffer) == 0) {
    value = buffer;
  } else if (DrvSvrIniUsable()) {
    value = zb::platform::ProfileGetString(kDefaultCardSection, kKey, "", DrvSvrIniPath());
  }
  if (value.empty()) value = kFactoryInitialPassword;
  // Zeroing all 64 bytes and copying at most 63 keeps the text terminated.
  std::memset(out, 0, 64);
  std::memcpy(out, value.data(), value.size() < 63 ? value.size() : 63);
}

bool IsInitialPasswordHash(const char* storedHash) {
  if (storedHash == nullptr) return false;
  char factory[64] = {};
  // HashPassword works in place, so the constant is first copied into a writable, zeroed buffer.
  std::memcpy(factory, kFactoryInitialPassword, std::strlen(kFactoryInitialPassword));
  HashPassword(factory);
  char configured[64];
  LoadInitialPassword(configured);
  HashPassword(configured);
  return std::strncmp(storedHash, factory, sizeof factory) == 0 || std::strncmp(storedHash, configured, sizeof configured) == 0;
}

}  // namespace zb
