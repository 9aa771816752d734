/*
 * Converts bytes to Base64 text and back, for caller-supplied buffers and for strings. The
 * encoders take their sizes from EncodedLength and leave the writing to EncodeInto. The decoders
 * share DecodeRange, which checks and counts when given no output and writes otherwise.
 * Base64DecodeString uses both modes in turn to size its result exactly.
 */
#include "server/events/mail/digest/base64.h"

#include <cstdint>
#include <cstring>

namespace zb {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Rounds up to whole groups: 1 to 3 bytes give 4 characters, 4 bytes give 8.
int EncodedLength(int length) { return length <= 0 ? 0 : 4 * ((length + 2) / 3); }

// Needs room for EncodedLength plus the NUL it writes at the end. Three bytes become four 6-bit
// indexes: "Man" gives "TWFu".
void EncodeInto(const uint8_t* in, int length, char* out) {
  int o = 0;
  int i = 0;
  for (; i + 2 < length; i += 3) {
    const uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = kAlphabet[(v >> 6) & 63];
    out[o++] = kAlphabet[v & 63];
  }
  // One byte left over: "M" is 0x4D, its bits split into 19 and 16, giving "TQ==".
  if (length - i == 1) {
    const uint32_t v = in[i] << 16;
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = '=';
    out[o++] = '=';
  } else if (length - i == 2) {
    const uint32_t v = (in[i] << 16) | (in[i + 1] << 8);
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = kAlphabet[(v >> 6) & 63];
    out[o++] = '=';
  }
  out[o] = '\0';
}

int Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Decodes text[0, n); writes to out when not null. -1 on any error.
int DecodeRange(uint8_t* out, const char* text, size_t n, int size) {
  int written = 0;
  int group[4];
  int have = 0;
  size_t i = 0;
  // Writes the first count bytes of the group, or nothing when they would exceed size. Slots
  // beyond have still hold values of the previous group, so they are taken as 0.
  auto emit = [&](int count) -> bool {
    if (written + count > size) return false;
    const uint32_t v = (group[0] << 18) | (group[1] << 12) | ((have > 2 ? group[2] : 0) << 6) | (have > 3 ? group[3] : 0);
    const uint8_t bytes[3] = {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    if (out) std::memcpy(out + written, bytes, count);
    written += count;
    return true;
  };
  for (; i < n; ++i) {
    const char c = text[i];
    if (IsBlank(c)) continue;
    if (c == '=') break;
    const int v = Value(c);
    if (v < 0) return -1;
    group[have++] = v;
    if (have == 4) {
      if (!emit(3)) return -1;
      have = 0;
    }
  }
  bool padded = i < n;
  // A single character carries 6 bits, too few for a byte.
  if (have == 1) return -1;
  if (padded && have == 0) return -1;  // '=' at the start of a group
  if (have == 2) {
    // Two characters carry 12 bits, of which the last 4 must be zero: "TQ" passes since Q is 16,
    // "TR" fails since R is 17.
    if (group[1] & 0x0F) return -1;
    if (!emit(1)) return -1;
  } else if (have == 3) {
    // Three characters carry 18 bits for two bytes, leaving 2 that must be zero.
    if (group[2] & 0x03) return -1;
    if (!emit(2)) return -1;
  }
  if (padded) {
    ++i;  // the first '='
    // After two characters one more '=' is accepted, after three none.
    int extra = have == 2 ? 1 : 0;
    for (; i < n; ++i) {
      const char c = text[i];
      if (IsBlank(c)) continue;
      if (c == '=' && extra > 0) {
        --extra;
        continue;
      }
      return -1;
    }
  }
  return written;
}

}  // namespace

int Base64Encode(const void* data, int length, char* out, int size) {
  // A length of 0 or less needs 1, and just the NUL is written.
  const int needed = EncodedLength(length) + 1;
  if (out != nullptr && size >= needed) {
    EncodeInto(static_cast<const uint8_t*>(data), length < 0 ? 0 : length, out);
  }
  return needed;
}

int Base64EncodeText(std::string* out, const void* data, int length) {
  out->clear();
  if (length <= 0) return 0;
  // The extra character takes the NUL from EncodeInto and is cut off again below.
  out->resize(EncodedLength(length) + 1);
  EncodeInto(static_cast<const uint8_t*>(data), length, out->data());
  out->resize(EncodedLength(length));
  return static_cast<int>(out->size());
}

std::string Base64EncodeString(std::string_view data) {
  std::string out;
  Base64EncodeText(&out, data.data(), static_cast<int>(data.size()));
  return out;
}

int Base64Decode(void* out, const char* text, int size) {
  if (text == nullptr) return -1;
  // Without a buffer size is ignored, so that counting never runs into a limit.
  return DecodeRange(static_cast<uint8_t*>(out), text, std::strlen(text), out ? size : 0x7FFFFFFF);
}

bool Base64DecodeString(std::string_view text, std::string* out) {
  out->clear();
  // This pass rejects bad text before out is sized; the second pass repeats the same steps with
  // exactly n bytes of room.
  const int n = DecodeRange(nullptr, text.data(), text.size(), 0x7FFFFFFF);
  if (n < 0) return false;
  out->resize(n);
  DecodeRange(reinterpret_cast<uint8_t*>(out->data()), text.data(), text.size(), n);
  return true;
}

}  // namespace zb
