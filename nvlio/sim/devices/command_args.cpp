/*
 * Converts one command argument with strtoll and writes the result only once syntax, overflow and
 * range have all been checked.
 */
#include "nvlio/sim/devices/command_args.h"

#include <cerrno>
#include <cstdlib>

namespace nvlsim {

bool ParseCommandInt(const std::string& text, int64_t low, int64_t high, int64_t* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  *out = v;
  return true;
}

}  // namespace nvlsim
