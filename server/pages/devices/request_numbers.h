// Readers of the numbers that the device pages take from request parameters, with range checks:
// a text that does not fit is refused instead of being cut to its low bits.
// Pure functions: any thread, no state.
#pragma once

#include <cstdint>
#include <string>

#include "server/core/runtime/text_utils.h"  // ParseBoundedDecimal

namespace zb {

// The device id after the last '_' of `text` ("disk_1a" -> 0x1a): one to eight hexadecimal digits.
// 0 (no device) for a text without '_', nothing or anything else after it, or more than eight digits.
uint32_t ParseDeviceId(const std::string& text);

}  // namespace zb
