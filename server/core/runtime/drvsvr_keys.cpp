/*
 * Reads and writes single keys of an ini file, in the section named after the current controller.
 * Each such read or write first checks access to the file, then asks the device library for the
 * section name again, so a change of ServerState.controllerIndex moves later calls to another
 * section. The integer functions only convert text and leave file access to the string functions.
 */
#include "server/core/runtime/drvsvr_keys.h"

#include <strings.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>

#include "nvlio/nvlio.h"
#include "platform/folders.h"
#include "platform/profile.h"
#include "server/core/runtime/file_mutexes.h"
#include "server/core/runtime/server_state.h"

namespace zb {

std::string DrvSvrIniPath() {
  return zb::platform::ConnectionSettingsFile();
}

bool DrvSvrIniUsable() {
  return ::access(DrvSvrIniPath().c_str(), R_OK | W_OK) == 0;
}

std::string ControllerSectionName() { return ControllerSectionName(nullptr); }

std::string ControllerSectionName(bool* unknown) {
  if (unknown != nullptr) *unknown = false;
  NvlControllerInfoV2 info;
  std::memset(&info, 0, sizeof info);
  if (nvl_get_controller_info_v2(ServerState.controllerIndex.load(), &info) != 0) {
    if (unknown != nullptr) *unknown = true;
    return kDefaultCardSection;
  }
  // The length stops at the array's end even when product_name has no terminating zero.
  const std::string name(info.product_name, strnlen(info.product_name, sizeof info.product_name));
  return name.empty() ? std::string(kDefaultCardSection) : name;
}

bool ControllerSectionsHoldKey(const char* key) {
  if (key == nullptr || !DrvSvrIniUsable()) return false;
  const std::string path = DrvSvrIniPath();
  for (const std::string& section : zb::platform::ProfileSectionNames(path)) {
    if (strcasecmp(section.c_str(), kDefaultCardSection) == 0 || strcasecmp(section.c_str(), "Connection Options") == 0) {
      continue;
    }
    // With an empty default, a missing key and an empty one look alike and neither counts.
    if (!zb::platform::ProfileGetString(section, key, "", path).empty()) return true;
  }
  return false;
}

int ReadDrvSvrKey(const char* key, char* out) {
  if (key == nullptr || out == nullptr || !DrvSvrIniUsable()) return -1;
  const std::string value =
      zb::platform::ProfileGetString(ControllerSectionName(), key, "", DrvSvrIniPath());
  if (value.empty()) return -1;
  // Leaves room for the zero: a 300-character value gives n = 259, and out[259] ends it.
  const size_t n = std::min(value.size(), static_cast<size_t>(kDrvSvrValueSize - 1));
  std::memcpy(out, value.data(), n);
  out[n] = '\0';
  return 0;
}

int WriteDrvSvrKey(const char* key, const char* value) {
  if (key == nullptr || value == nullptr || !DrvSvrIniUsable()) return -1;
  // Settled before the mutex is taken, so the device call does not lengthen the hold.
  const std::string section = ControllerSectionName();
  FileMutexGuard guard(kDrvSvrFileMutex);
  if (!guard.Owned()) return -1;
  return zb::platform::ProfileWriteString(section, key, value, DrvSvrIniPath()) ? 0 : -1;
}

int ReadDrvSvrInt(const char* key) {
  char value[kDrvSvrValueSize];
  if (ReadDrvSvrKey(key, value) != 0) return -1;
  // A stored settings file that other programs also write: their lenient reading is kept.
  // Decimal with atoi's reading rules, but a value beyond int is cut instead of undefined.
  const long long v = std::strtoll(value, nullptr, 10);
  // Text such as "3000000000" fits long long and comes back as INT_MAX; a stored -1 looks the same
  // as a failed read.
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

int WriteDrvSvrInt(const char* key, int value) {
  // The longest int text, -2147483648, needs 11 characters and a zero.
  char text[16];
  std::snprintf(text, sizeof text, "%i", value);
  return WriteDrvSvrKey(key, text);
}

}  // namespace zb
