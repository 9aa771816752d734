#include "server/core/access/session_clock_hook.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace zb {

namespace {

long long ReadOffset(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return 0;
  long long offset = 0;
  if (std::fscanf(file, "%lld", &offset) != 1) offset = 0;
  std::fclose(file);
  return offset;
}

}  // namespace

SessionClock ServerSessionClock() {
  const char* path = std::getenv("NVLZB_SESSION_CLOCK_FILE");
  if (path == nullptr || *path == '\0') return nullptr;
  std::string file = path;
  return [file]() -> int64_t { return SystemSessionClock() + ReadOffset(file); };
}

}  // namespace zb
