/*
 * Turns the hexadecimal suffix of a parameter text into an id, a refusal into 0.
 */
#include "server/pages/devices/request_numbers.h"

#include "server/core/runtime/field_number.h"

namespace zb {

uint32_t ParseDeviceId(const std::string& text) {
  uint32_t value = 0;
  return ReadIdSuffix(text, 0xFFFFFFFFu, &value) ? value : 0;
}

}  // namespace zb
