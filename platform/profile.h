// Profile files ("DrvSvr.ini"): sections of key=value lines.
//
// Rules: section and key names match case-insensitively and the first match wins; blanks around
// names and values are trimmed, and one pair of matching quotes ("..." or '...') around a value is
// removed; a UTF-8 byte-order mark at the start of the file is skipped (and kept on rewrite); a write replaces the value in place or appends the key at the end of
// its section (a missing section is appended at the end of the file); every other line, comments and
// CR LF line ends are kept as they were. Every write goes to a temporary file in the same folder,
// is fsync'ed and renamed into place, under an flock on "<file>.lock" in the same folder so that two
// processes writing different keys at once both keep their change.
// Names and values with CR, LF or NUL are refused (the write returns false and changes nothing), and
// so are names that would not read back as themselves: an empty section or key, a section with ']',
// a key with '=' or starting with '[' or ';'. A line whose first non-blank character is ';' is a
// comment. Lines a write adds end like the file's first line (CR LF or LF; LF in a new file).
// A write creates a missing file (mode 0600; a rewritten file keeps its mode without group write
// and without any right of others, for the files hold secrets) but never a folder, and never
// replaces a file it could not read.
// All functions are thread-safe; they read the file anew on each call.
#pragma once

#include <string>
#include <vector>

namespace zb::platform {

// The value of section/key, or `def` when the file, section or key is missing. A value may be cut
// to fit `size` (including the NUL) when given through the buffer form.
std::string ProfileGetString(const std::string& section, const std::string& key,
                             const std::string& def, const std::string& file);
// Buffer form: copies at most size-1 characters and a NUL; returns the number of characters copied.
// A null def reads as "". A null section fills the buffer with the file's section names instead,
// each closed by a NUL, the list closed by one more NUL; a list that does not fit is cut, closed by
// two NULs, and size-2 is returned. A null key gives the default.
int ProfileGetString(const char* section, const char* key, const char* def, char* out, int size,
                     const char* file);

// The value read as a decimal integer (leading blanks skipped, digits up to the first non-digit,
// an optional sign); `def` when the key is missing or its value is empty; 0 when the value does not
// start with a number. Values beyond the range of int are cut to INT_MIN or INT_MAX.
int ProfileGetInt(const std::string& section, const std::string& key, int def, const std::string& file);

// Writes section/key=value. A null value (nullptr in the pointer form) deletes the key; a null
// key deletes the whole section. Returns true when the file was written, or when a deletion found
// nothing to delete (the file is then left untouched); false on a refused name or value or when the
// file could not be read, locked or written.
bool ProfileWriteString(const std::string& section, const std::string& key, const std::string& value,
                        const std::string& file);
bool ProfileWriteString(const char* section, const char* key, const char* value, const char* file);

// The names of the file's sections in file order, each once (compared case-insensitively); empty
// when the file is missing or has no section.
std::vector<std::string> ProfileSectionNames(const std::string& file);

// Takes group write and every right of others from an existing profile file (a group that may
// read it keeps reading). True when done, already so, or the file does not exist.
bool ProtectProfileFile(const std::string& file);

}  // namespace zb::platform
