#include "server/core/access/session_clock_hook.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace zb {

namespace {

// The file's reading: the system clock plus the number in it, or, when it begins with '=', that
// number itself; the system clock while the file is missing or holds no number.
int64_t ReadClock(const std::string& path) {
  const int64_t system = SystemSessionClock();
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return system;
  char mode = 0;
  long long value = 0;
  bool fixed = false;
  if (std::fscanf(file, " %c", &mode) == 1) {
    fixed = mode == '=';
    if (!fixed) std::ungetc(mode, file);
    if (std::fscanf(file, "%lld", &value) != 1) {
      value = 0;
      fixed = false;
    }
  }
  std::fclose(file);
  return fixed ? static_cast<int64_t>(value) : system + static_cast<int64_t>(value);
}

}  // namespace

SessionClock ServerSessionClock() {
  const char* path = std::getenv("NVLZB_SESSION_CLOCK_FILE");
  if (path == nullptr || *path == '\0') return nullptr;
  std::string file = path;
  return [file]() -> int64_t { return ReadClock(file); };
}

}  // namespace zb
