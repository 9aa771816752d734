/*
 * Computes MD5 digests, HMAC-MD5 values and their hexadecimal text. Data passes from Update into
 * the context's 64-byte buffer or straight into Transform, which folds one block at a time into
 * the four state words. A computation must run Init, then Update as often as needed, then Final,
 * which pads through Update itself. Hash and Hmac wrap that sequence around a local context, so
 * nothing mutable is shared between calls.
 */
#include "server/events/mail/digest/md5_digest.h"

#include <cstring>

namespace zb {

namespace {

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// One row per round of 16 steps. The amounts stay within 4 to 23, which RotateLeft relies on: at 0
// its right shift would be by 32, which is undefined for a 32-bit value.
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Building the word byte by byte makes the result independent of host byte order and alignment: 01
// 02 03 04 gives 0x04030201. The casts come before the shifts so that a high p[3] is not shifted
// into the sign bit of an int.
uint32_t LoadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

void StoreLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

void Md5Digest::Init(Md5Context* context) {
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
  context->count[0] = 0;
  context->count[1] = 0;
  std::memset(context->buffer, 0, sizeof context->buffer);
}

void Md5Digest::Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLe32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (b & d) | (c & ~d);
      // The word order differs in each round but still uses all 16 words once, since 5, 3 and 7
      // share no factor with 16. Here i = 16 gives 81 % 16 = 1 and i = 17 gives 6.
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    // The old d must be kept until the end: the new b still needs the old a, which is replaced
    // last.
    const uint32_t next = d;
    d = c;
    c = b;
    b = b + RotateLeft(a + f + kSine[i] + x[g], kShift[i]);
    a = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void Md5Digest::Update(Md5Context* context, const void* data, size_t length) {
  const auto* input = static_cast<const uint8_t*>(data);
  // The count is in bits, so this is the fill level of the buffer: after 70 bytes, 560 >> 3 = 70,
  // and 70 & 0x3F = 6.
  size_t index = (context->count[0] >> 3) & 0x3F;
  const uint64_t bits = (static_cast<uint64_t>(context->count[1]) << 32 | context->count[0]) +
                        (static_cast<uint64_t>(length) << 3);
  context->count[0] = static_cast<uint32_t>(bits);
  context->count[1] = static_cast<uint32_t>(bits >> 32);
  size_t i = 0;
  const size_t room = 64 - index;
  // With 10 bytes buffered and 130 new ones, 54 complete the buffered block, 64 are transformed in
  // place, and the last 12 start the buffer again.
  if (length >= room) {
    std::memcpy(context->buffer + index, input, room);
    Transform(context->state, context->buffer);
    for (i = room; i + 63 < length; i += 64) Transform(context->state, input + i);
    index = 0;
  }
  if (length > i) std::memcpy(context->buffer + index, input + i, length - i);
}

void Md5Digest::Final(uint8_t out[16], Md5Context* context) {
  uint8_t bits[8];
  // The length is saved before padding because the Update calls below advance the count.
  StoreLe32(bits, context->count[0]);
  StoreLe32(bits + 4, context->count[1]);
  const size_t index = (context->count[0] >> 3) & 0x3F;
  // Padding ends at byte 56 of a block so that the 8 length bytes complete it. An index of 55
  // needs 1 byte, while 56 needs 64 and spills into another block.
  const size_t padLength = index < 56 ? 56 - index : 120 - index;
  static constexpr uint8_t kPadding[64] = {0x80};
  Update(context, kPadding, padLength);
  Update(context, bits, 8);
  for (int i = 0; i < 4; ++i) StoreLe32(out + 4 * i, context->state[i]);
  std::memset(context, 0, sizeof *context);
}

Md5Bytes Md5Digest::Hash(std::string_view data) {
  Md5Context context;
  Init(&context);
  Update(&context, data.data(), data.size());
  Md5Bytes out;
  Final(out.data(), &context);
  return out;
}

Md5Bytes Md5Digest::HashString(const char* text) { return Hash(text ? std::string_view(text) : std::string_view()); }

Md5Bytes Md5Digest::Hmac(std::string_view message, std::string_view key) {
  uint8_t block[64] = {};
  // A key of exactly 64 bytes is used as it is. Shorter keys and the 16-byte digest keep the zeros
  // already in the rest of the block.
  if (key.size() > 64) {
    const Md5Bytes keyDigest = Hash(key);
    std::memcpy(block, keyDigest.data(), keyDigest.size());
  } else {
    std::memcpy(block, key.data(), key.size());
  }
  uint8_t pad[64];
  for (int i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x36;
  Md5Context context;
  Init(&context);
  Update(&context, pad, 64);
  Update(&context, message.data(), message.size());
  uint8_t inner[16];
  Final(inner, &context);
  for (int i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x5c;
  // Final zeroed the context, so the outer hash needs the initial state set again.
  Init(&context);
  Update(&context, pad, 64);
  Update(&context, inner, 16);
  Md5Bytes out;
  Final(out.data(), &context);
  return out;
}

std::string Md5Digest::HmacHex(std::string_view message, std::string_view key) { return HexLower(Hmac(message, key)); }

std::string HexLower(const uint8_t* data, size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0x0F]);
  }
  return out;
}

}  // namespace zb
