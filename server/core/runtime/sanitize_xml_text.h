// The text sanitiser every text of a page passes through.
#pragma once

namespace zb {

// Replaces, in place, every byte of a NUL-terminated text other than TAB, LF, CR and 0x20 to 0x7F
// with '*'. A null pointer and an empty text are left alone. Any thread (the text is the caller's).
void SanitizeXmlText(char* text);

}  // namespace zb
