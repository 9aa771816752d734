// Property names from the name format of a script file.
//
// The format comes from a file, so it never reaches printf: "%%" gives '%', the first integer
// conversion (flags "-+ 0#", a width and a precision of at most two digits each, any length
// modifier, then one of d i u o x X) is filled with the number, and every other '%' sequence,
// a second conversion included, stays literal text. Pure function; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace bayctl {

// The name for `number`, cut to `max_length` characters.
std::string FormatPropertyName(const std::string& format, int32_t number, size_t max_length);

}  // namespace bayctl
