#include "server/pages/devices/request_numbers.h"

namespace zb {

uint32_t ParseDeviceId(const std::string& text) {
  const size_t underscore = text.rfind('_');
  if (underscore == std::string::npos) return 0;
  const std::string digits = text.substr(underscore + 1);
  if (digits.empty() || digits.size() > 8) return 0;
  uint32_t value = 0;
  for (char c : digits) {
    uint32_t d;
    if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
    else return 0;
    value = value * 16 + d;
  }
  return value;
}

}  // namespace zb
