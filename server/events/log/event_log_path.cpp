/*
 * Hands out the log path only after the driver name, copied from the server state, has passed the
 * plain-name check; until then the output stays empty.
 */
#include "server/events/log/event_log_path.h"

#include <cstring>

#include "server/core/runtime/data_paths.h"
#include "server/core/runtime/server_state.h"

namespace zb {

bool IsPlainFileName(const char* name) {
  // The search covers the whole name, so "a..b" is refused too.
  if (name == nullptr || name[0] == '\0' || std::strstr(name, "..") != nullptr) return false;
  for (const char* p = name; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  }
  return true;
}

bool CurrentEventLogPath(std::string* out) {
  out->clear();
  char name[36];
  CopyDriverName(name);
  if (!IsPlainFileName(name)) return false;
  *out = EventLogFilePath();
  return !out->empty();
}

}  // namespace zb
