/*
 * WaitAsSlowCall reads the setting from the environment, lets SlowCallMs work out the wait and
 * then sleeps it off in short steps. SlowCallMs depends on its arguments alone. Nothing is kept
 * between calls, so each one parses the setting anew.
 */
#include "nvlio/sim/slow_calls.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <sys/stat.h>

namespace nvlsim {

namespace {

// True when the file that ends every slow call's wait is named and exists.
bool WaitsEnded() {
  const char* path = std::getenv("NVLIO_SLOW_CALLS_END");
  struct stat st;
  return path != nullptr && *path != '\0' && stat(path, &st) == 0;
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

int SlowCallMs(const char* setting, const char* name, int bus, int address) {
  if (setting == nullptr || name == nullptr) return 0;
  const std::string plain(name);
  char suffix[16] = "";
  std::string onBus;
  std::string onAddress;
  // An address counts just together with a bus. Bus 64 and address 108 give the suffixes "@40" and
  // "@40.6c", in lower case to match the lowered key.
  if (bus >= 0) {
    std::snprintf(suffix, sizeof suffix, "@%02x", bus & 0xFF);
    onBus = plain + suffix;
    if (address >= 0) {
      std::snprintf(suffix, sizeof suffix, "@%02x.%02x", bus & 0xFF, address & 0xFF);
      onAddress = plain + suffix;
    }
  }
  const std::string text(setting);
  size_t at = 0;
  // The last entry ends at text.size(), so the step to end + 1 leaves the loop.
  while (at <= text.size()) {
    size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(at, end - at);
    const size_t eq = entry.find('=');
    const std::string key = eq == std::string::npos ? "" : Lower(entry.substr(0, eq));
    if (!key.empty() && (key == plain || (!onBus.empty() && key == onBus) || (!onAddress.empty() && key == onAddress))) {
      const std::string digits = entry.substr(eq + 1);
      char* stop = nullptr;
      // The number must take up the whole value: "200ms" stops at the m, so the entry is skipped
      // and the search goes on to later ones.
      const long ms = digits.empty() ? -1 : std::strtol(digits.c_str(), &stop, 10);
      if (ms >= 0 && ms <= 600000 && stop != nullptr && *stop == '\0') return static_cast<int>(ms);
    }
    at = end + 1;
  }
  return 0;
}

void WaitAsSlowCall(const char* name, int bus, int address) {
  const int ms = SlowCallMs(std::getenv("NVLIO_SLOW_CALLS"), name, bus, address);
  if (ms <= 0) return;
  std::fprintf(stderr, "nvlsim: %s waits %d ms\n", name, ms);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!WaitsEnded()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return;
    // Steps of at most 20 ms let the end file be noticed soon, and the minimum keeps the last step
    // from being asked to run past the end: 50 ms goes as about 20, 20 and 10.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(20)));
  }
}

}  // namespace nvlsim
