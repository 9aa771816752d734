// Base64 with the standard alphabet of RFC 4648 and '=' padding. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zb {

// Encodes `length` bytes into `out` (room for `size` characters including the NUL) when the
// encoding and its NUL fit; otherwise writes nothing. Returns the encoded length plus 1 either way,
// so a null `out` only asks for the size. The encoded length is 4 * ceil(length / 3).
int Base64Encode(const void* data, int length, char* out, int size);

// Encodes into `out` (replacing its content); returns the number of characters written (0 for a
// length of 0 or less, with an empty out).
int Base64EncodeText(std::string* out, const void* data, int length);

// The encoding of `data` by value.
std::string Base64EncodeString(std::string_view data);

// Decodes `text` (NUL-terminated) into `out` (at most `size` bytes); a null `out` only counts.
// White space is skipped anywhere; '=' ends the data, after which only white space (and the second
// '=' of a group of two characters) may follow. Returns the number of bytes decoded, or -1 for a
// character outside the alphabet, misplaced padding, a lone character in the last group, non-zero
// bits left over in the last group, or output that would not fit in `size`.
int Base64Decode(void* out, const char* text, int size);

// Decodes into a string by value; false (and an empty out) when the text is not valid Base64.
bool Base64DecodeString(std::string_view text, std::string* out);

}  // namespace zb
