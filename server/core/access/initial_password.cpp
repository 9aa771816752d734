#include "server/core/access/initial_password.h"

#include <cstring>
#include <string>

#include "platform/profile.h"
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
  std::memset(out, 0, 64);
  std::memcpy(out, value.data(), value.size() < 63 ? value.size() : 63);
}

bool IsInitialPassword(const std::string& password) {
  if (password == kFactoryInitialPassword) return true;
  char configured[64];
  LoadInitialPassword(configured);
  return password == configured;
}

}  // namespace zb
