// Random bytes from the kernel.
#include "platform/random.h"

#include <errno.h>
#include <sys/random.h>

#include <vector>

namespace zb::platform {

// Fills a buffer from getrandom, looping because one call may deliver fewer bytes than asked or be
// interrupted by a signal; RandomHex spells such bytes as text.
bool RandomBytes(void* buf, size_t len) {
  auto* p = static_cast<unsigned char*>(buf);
  while (len > 0) {
    ssize_t n = getrandom(p, len, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

std::string RandomHex(size_t bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::vector<unsigned char> raw(bytes);
  if (bytes > 0 && !RandomBytes(raw.data(), bytes)) return std::string();
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char b : raw) {
    // The high half goes first, so the byte 0x3A becomes "3a".
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace zb::platform
