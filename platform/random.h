// Unpredictable bytes from the kernel (getrandom), for session ids and other secrets.
#pragma once

#include <cstddef>
#include <string>

namespace zb::platform {

// Fills buf with len random bytes. Returns false only when the kernel cannot supply them.
bool RandomBytes(void* buf, size_t len);

// A lower-case hexadecimal text of `bytes` random bytes (2*bytes characters); empty on failure.
std::string RandomHex(size_t bytes);

}  // namespace zb::platform
