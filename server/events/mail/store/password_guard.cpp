/*
 * Turns a 64-byte password field into an enciphered one and back, using a key read from a file
 * beside the settings. Both directions run the same four rounds over a 63-byte block split into 31
 * and 32 bytes, restoring in reverse order. Protecting may create the key file while restoring
 * just reads it, so a lost key is not silently replaced by a read.
 */
#include "server/events/mail/store/password_guard.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/atomic_file.h"
#include "platform/random.h"

namespace zb {

namespace {

constexpr char kMarker = 0x01;
constexpr int kBlock = 63;
constexpr int kLeft = 31;   // bytes 0..30 of the block
constexpr int kRight = 32;  // bytes 31..62
constexpr int kRounds = 4;
constexpr size_t kKeySize = 32;

using Key = uint8_t[kKeySize];

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Accepts 64 hex digits, followed at most by line ends; the pair "a7" gives 10 << 4 | 7 = 167.
bool ParseKey(const std::string& text, Key key) {
  if (text.size() < 2 * kKeySize) return false;
  for (size_t i = 0; i < kKeySize; ++i) {
    const int hi = HexValue(text[2 * i]);
    const int lo = HexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    key[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  for (size_t i = 2 * kKeySize; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') return false;
  }
  return true;
}

bool LoadKey(const std::string& path, Key key) {
  std::string text;
  return zb::platform::ReadFile(path, text) && ParseKey(text, key);
}

bool LoadOrMakeKey(const std::string& path, Key key) {
  std::string text;
  // A key file that exists but does not parse is not replaced, since fields enciphered under the
  // old key could then no longer be restored.
  if (zb::platform::ReadFile(path, text)) return ParseKey(text, key);
  if (errno != ENOENT) return false;
  const std::string hex = zb::platform::RandomHex(kKeySize);
  if (hex.size() != 2 * kKeySize) return false;
  if (!zb::platform::WriteFileAtomic(path, hex + "\n", 0600)) return false;
  return ParseKey(hex, key);
}

// HMAC-SHA256 (key, round byte || input) into out (32 bytes).
void RoundFunction(const Key key, int round, const uint8_t* input, size_t length, uint8_t out[32]) {
  uint8_t message[1 + kRight];
  message[0] = static_cast<uint8_t>(round);
  std::memcpy(message + 1, input, length);
  unsigned int outLength = 32;
  HMAC(EVP_sha256(), key, kKeySize, message, 1 + length, out, &outLength);
}

// Even rounds change the left part from the right one, odd rounds the right part from the left.
void Round(const Key key, int round, uint8_t block[kBlock]) {
  uint8_t f[32];
  if (round % 2 == 0) {
    RoundFunction(key, round, block + kLeft, kRight, f);
    // XOR with the same f undoes itself, and f depends on the half left unchanged, so repeating a
    // round reverts it. The 32nd byte of f is not used here.
    for (int i = 0; i < kLeft; ++i) block[i] ^= f[i];
  } else {
    RoundFunction(key, round, block, kLeft, f);
    for (int i = 0; i < kRight; ++i) block[kLeft + i] ^= f[i];
  }
}

}  // namespace

std::string MailKeyPath(const std::string& settingsPath) {
  const size_t slash = settingsPath.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : settingsPath.substr(0, slash);
  return folder + "/nvlzbmailset.key";
}

bool ProtectPasswordField(const char plain[64], char field[64], const std::string& keyPath) {
  // Zeroed first, so a failure leaves an empty field; plain must therefore be a different buffer.
  std::memset(field, 0, 64);
  // An empty password needs no key, so no key file is made.
  if (plain[0] == '\0') return true;
  Key key;
  if (!LoadOrMakeKey(keyPath, key)) return false;
  uint8_t block[kBlock] = {};
  std::memcpy(block, plain, strnlen(plain, kBlock));
  for (int r = 0; r < kRounds; ++r) Round(key, r, block);
  field[0] = kMarker;
  std::memcpy(field + 1, block, kBlock);
  return true;
}

bool RestorePasswordField(const char field[64], char plain[64], const std::string& keyPath) {
  std::memset(plain, 0, 64);
  if (field[0] != kMarker) {
    // Copying 63 bytes leaves the zero in byte 63 as terminator.
    std::memcpy(plain, field, 63);
    return true;
  }
  Key key;
  if (!LoadKey(keyPath, key)) return false;
  uint8_t block[kBlock];
  std::memcpy(block, field + 1, kBlock);
  // Rounds go 3, 2, 1, 0, the reverse of protecting.
  for (int r = kRounds - 1; r >= 0; --r) Round(key, r, block);
  // The padding after the password must come back as zeros; otherwise the key does not fit.
  const size_t length = strnlen(reinterpret_cast<const char*>(block), kBlock);
  for (size_t i = length; i < static_cast<size_t>(kBlock); ++i) {
    if (block[i] != 0) return false;
  }
  std::memcpy(plain, block, length);
  return true;
}

}  // namespace zb
