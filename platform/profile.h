// Profile files ("DrvSvr.ini"): sections of key=value lines.
//
// Rules: section and key names match case-insensitively and the first match wins; blanks around
// names and values are trimmed; a write replaces the value in place or appends the key at the end of
// its section (a missing section is appended at the end of the file); every other line, comments and
// CR LF line ends are kept as they were. Every write goes to a temporary file in the same folder,
// is fsync'ed and renamed into place, under an flock on "<file>.lock" in the same folder so that two
// processes writing different keys at once both keep their change.
// Names and values with CR, LF or NUL are refused (the write returns false and changes nothing).
// All functions are thread-safe; they read the file anew on each call.
#pragma once

#include <string>

namespace zb::platform {

// The value of section/key, or `def` when the file, section or key is missing. A value may be cut
// to fit `size` (including the NUL) when given through the buffer form.
std::string ProfileGetString(const std::string& section, const std::string& key,
                             const std::string& def, const std::string& file);
// Buffer form: copies at most size-1 characters and a NUL; returns the number of characters copied.
int ProfileGetString(const char* section, const char* key, const char* def, char* out, int size,
                     const char* file);

// The value read as a decimal integer (leading blanks skipped, digits up to the first non-digit,
// an optional '-'); `def` when the key is missing; 0 when the value does not start with a number.
int ProfileGetInt(const std::string& section, const std::string& key, int def, const std::string& file);

// Writes section/key=value. A null value (nullptr in the pointer form) deletes the key; a null
// key deletes the whole section. Returns true when the file was written.
bool ProfileWriteString(const std::string& section, const std::string& key, const std::string& value,
                        const std::string& file);
bool ProfileWriteString(const char* section, const char* key, const char* value, const char* file);

}  // namespace zb::platform
