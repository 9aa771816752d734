// Password hash of the web GUI's users and its 64-character text form.
//
// A password (at most 63 characters, only its first 16 take part) is padded with zeros to 16 bytes,
// encrypted with DES in ECB mode under a key made of its own first 8 bytes, and the 16 cipher bytes
// are written as 32 characters of the alphabet
// "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz". The same text form also
// carries the scheduled-task identifiers of the task pages.
//
// No function here keeps state between calls: every call builds its own key schedule, so all of
// them may run on any thread at the same time. None of them fails on its input.
#pragma once

#include <cstdint>

namespace zb {

// The 64 characters of the hash text, indexed 0 to 63.
inline constexpr char kHashAlphabet[] =
    "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// The 16 round keys of one DES key, each in the low 48 bits, in the order they are applied.
struct DesKeySchedule {
  uint64_t roundKeys[16];
};

// Builds the key schedule of an 8-byte key (the low bit of each byte, the parity bit, is ignored).
// direction 0 orders the round keys for encryption, any other value for decryption.
void DesSetKey(const unsigned char key[8], int direction, DesKeySchedule* schedule);

// Runs one 8-byte block in place through DES with the given schedule. The block is read as two
// 32-bit words, first byte most significant, and written back the same way.
void DesCryptBlock(const DesKeySchedule& schedule, unsigned char block[8]);

// Encrypts `count` 8-byte blocks of `data` in place, each on its own (ECB), under `key`. The key
// schedule is built before any byte of `data` changes, so `key` may point into `data`.
// Returns 0 when data is null or count is below 1 (nothing changes), else 1.
int DesEncryptEcb(const unsigned char key[8], unsigned char* data, int count);

// Writes the 32-character text of 16 bytes: for each byte b, alphabet[b >> 2] then alphabet[b & 3].
// source and destination may be the same buffer. No terminating zero is written.
void EncodeHashText(const unsigned char* source, char* destination);

// The reverse of EncodeHashText: 32 characters to 16 bytes. A character outside the alphabet
// counts as index 0 ('.'). source and destination may be the same buffer.
void DecodeHashText(const char* source, unsigned char* destination);

// Replaces the zero-terminated password in the 64-byte buffer by its 32-character hash and a
// terminating zero. buffer[63] is forced to 0 first, so an unterminated buffer is safe.
void HashPassword(char* buffer);

}  // namespace zb
