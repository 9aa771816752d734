// MD5 (RFC 1321) and HMAC-MD5 (RFC 2104) for the mail authentications.
//
// Md5Digest has no state of its own: every operation works on the Md5Context the caller passes, and
// the text helpers return their results by value, so any number of threads may hash at once as long
// as each uses its own context.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zb {

// The running state of one MD5 computation.
struct Md5Context {
  uint32_t state[4];   // A, B, C, D
  uint32_t count[2];   // number of bits hashed so far, low word first
  uint8_t buffer[64];  // input not yet transformed
};

using Md5Bytes = std::array<uint8_t, 16>;

class Md5Digest {
 public:
  // Starts a computation: the RFC 1321 initial state and a zero bit count.
  static void Init(Md5Context* context);
  // Feeds `length` bytes of `data` (null is allowed when length is 0).
  static void Update(Md5Context* context, const void* data, size_t length);
  // Pads, appends the bit count and writes the 16-byte digest to `out` (state words little-endian);
  // the context is cleared to zero afterwards.
  static void Final(uint8_t out[16], Md5Context* context);
  // The RFC 1321 transform of one 64-byte block into `state`.
  static void Transform(uint32_t state[4], const uint8_t block[64]);

  // MD5 of the bytes of `data`.
  static Md5Bytes Hash(std::string_view data);
  // MD5 of a NUL-terminated text (a null text hashes as empty).
  static Md5Bytes HashString(const char* text);
  // HMAC-MD5 of `message` under `key` as 32 lower-case hexadecimal characters. A key longer than
  // 64 bytes is first replaced by its MD5 digest.
  static std::string HmacHex(std::string_view message, std::string_view key);
  // HMAC-MD5 as 16 bytes.
  static Md5Bytes Hmac(std::string_view message, std::string_view key);
};

// Lower-case hexadecimal text of bytes, two characters a byte.
std::string HexLower(const uint8_t* data, size_t length);
inline std::string HexLower(const Md5Bytes& digest) { return HexLower(digest.data(), digest.size()); }

}  // namespace zb
