// Arguments of the nvlsim device commands (set-fan, set-element, ...): numbers as the shell
// gives them. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace nvlsim {

// A whole number in C notation (decimal, 0x hexadecimal, 0 octal) within low..high: true with
// *out set; false for an empty text, trailing characters or a value out of range.
bool ParseCommandInt(const std::string& text, int64_t low, int64_t high, int64_t* out);

}  // namespace nvlsim
