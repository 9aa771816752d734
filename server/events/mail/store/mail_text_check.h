// Checks of the texts that end up in SMTP commands and mail headers. Pure functions; any thread.
#pragma once

#include <cstddef>

namespace zb {

// True when the text (up to its NUL, at most `size` bytes) holds a control character (below 0x20,
// or 0x7F): such a text could end an SMTP command or a header line early, so the stores refuse it.
bool HasControlCharacters(const char* text, size_t size);

}  // namespace zb
