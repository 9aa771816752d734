/*
 * Checks the DES functions, the password hash built on them and the 32-character text form in
 * which the hash is stored. The DES tests compare with fixed vectors. The hash tests go through
 * Hash, which gives HashPassword the 64-byte buffer it overwrites in place, and one of them
 * rebuilds the empty password's hash from a DES vector and EncodeHashText. The last tests take the
 * text form alone, both ways.
 */
#include "server/core/access/password_hash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace zb {

namespace {

std::string Hash(const std::string& password) {
  char buffer[64] = {};
  // At most 63 bytes are copied, so the zeroed buffer always keeps a terminator.
  std::memcpy(buffer, password.data(), std::min<size_t>(password.size(), 63));
  HashPassword(buffer);
  return std::string(buffer);
}

std::string HexOf(const unsigned char* bytes, size_t n) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[bytes[i] >> 4];
    s += digits[bytes[i] & 15];
  }
  return s;
}

// Reads exactly eight pairs, so hex must hold at least 16 digits.
void FromHex(const char* hex, unsigned char* out) {
  for (int i = 0; i < 8; ++i) {
    unsigned v = 0;
    std::sscanf(hex + 2 * i, "%2x", &v);
    out[i] = static_cast<unsigned char>(v);
  }
}

// Published single-block DES vectors: key, plain text, cipher text.
struct DesVector {
  // Plain and cipher need upper-case digits, because they are compared as text with what HexOf
  // returns.
  const char* key;
  const char* plain;
  const char* cipher;
};

TEST(DesTest, KnownVectorsEncryptAndDecrypt) {
  const DesVector vectors[] = {
      {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
      {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
      {"0101010101010101", "95F8A5E5DD31D900", "8000000000000000"},
      {"0000000000000000", "0000000000000000", "8CA64DE9C1B123A7"},
      // The parity bits are ignored: this key differs from the one above only in them.
      {"0101010101010101", "0000000000000000", "8CA64DE9C1B123A7"},
  };
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.key);
    unsigned char key[8], block[8];
    FromHex(v.key, key);
    FromHex(v.plain, block);
    ASSERT_EQ(DesEncryptEcb(key, block, 1), 1);
    EXPECT_EQ(HexOf(block, 8), v.cipher);
    // The block now holds the cipher text, as encryption works in place. A schedule set up with 1
    // as its second argument turns it back into the plain text.
    DesKeySchedule decrypt;
    DesSetKey(key, 1, &decrypt);
    DesCryptBlock(decrypt, block);
    EXPECT_EQ(HexOf(block, 8), v.plain);
  }
}

TEST(DesTest, EcbRefusesNullDataAndEmptyCountAndEncryptsBlocksIndependently) {
  unsigned char key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(DesEncryptEcb(key, nullptr, 1), 0);
  unsigned char data[16] = {};
  unsigned char untouched[16] = {};
  EXPECT_EQ(DesEncryptEcb(key, data, 0), 0);
  EXPECT_EQ(DesEncryptEcb(key, data, -3), 0);
  EXPECT_EQ(std::memcmp(data, untouched, 16), 0);
  // Two equal blocks give two equal cipher blocks (ECB, no chaining).
  ASSERT_EQ(DesEncryptEcb(key, data, 2), 1);
  EXPECT_EQ(std::memcmp(data, data + 8, 8), 0);
  // Without this check, two blocks left at zero would also pass the comparison above.
  EXPECT_NE(std::memcmp(data, untouched, 8), 0);
}

TEST(HashPasswordTest, Vectors) {
  struct Case {
    std::string password;
    std::string hash;
  };
  const Case cases[] = {
      {"abc", "u.i0G040e0J.F0y1s/3/v.D19.h1h.M1"},
      // Only the first 16 characters count.
      {"0123456789abcdefXYZW", Hash("0123456789abcdef")},
      {"0123456789abcdef" + std::string(47, 'q'), Hash("0123456789abcdef")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    const std::string h = Hash(c.password);
    EXPECT_EQ(h, c.hash);
    EXPECT_EQ(h.size(), 32u);
  }
}

TEST(HashPasswordTest, EveryHashIsThirtyTwoAlphabetCharactersAndDistinguishesPasswords) {
  const std::string a = Hash("");
  const std::string b = Hash("nvl");
  const std::string c = Hash("nvm");
  for (const auto& h : {a, b, c}) {
    ASSERT_EQ(h.size(), 32u);
    for (size_t i = 0; i < h.size(); ++i) {
      // strchr also finds the terminating zero, but h cannot contain one, since Hash ends its
      // string there.
      ASSERT_NE(std::strchr(kHashAlphabet, h[i]), nullptr);
      // The second character of each pair carries only two bits.
      if (i % 2 == 1) {
        ASSERT_NE(std::strchr("./01", h[i]), nullptr) << h;
      }
    }
  }
  EXPECT_NE(a, b);
  // 'l' is 0x6C and 'm' is 0x6D, so they differ only in the lowest bit, which DES ignores in a
  // key. The hashes differ only if the password also enters as data.
  EXPECT_NE(b, c);
  // The empty password is key and both blocks all zero: twice the DES vector of the zero key.
  const unsigned char zeroCipher[8] = {0x8C, 0xA6, 0x4D, 0xE9, 0xC1, 0xB1, 0x23, 0xA7};
  unsigned char both[16];
  std::memcpy(both, zeroCipher, 8);
  std::memcpy(both + 8, zeroCipher, 8);
  // The text fills all 32 characters with no terminator, so the string below is built with an
  // explicit length.
  char text[32];
  EncodeHashText(both, text);
  EXPECT_EQ(a, std::string(text, 32));
}

TEST(HashPasswordTest, UnterminatedBufferIsCutAtSixtyThree) {
  char buffer[64];
  std::memset(buffer, 'x', sizeof buffer);
  HashPassword(buffer);
  EXPECT_EQ(std::string(buffer), Hash(std::string(63, 'x')));
}

TEST(HashTextTest, EncodeDecodeRoundTrips) {
  unsigned char abc[16] = {'a', 'b', 'c'};
  char text[33] = {};
  EncodeHashText(abc, text);
  // Each byte gives its upper six bits, then its lower two. 'a' is 0x61: 0x61 >> 2 is 24, written
  // 'M', and the rest is 1, written '/'. 'b' and 'c' share the 24 and end in 2 and 3, hence "M0"
  // and "M1".
  EXPECT_EQ(std::string(text, 32), "M/M0M1" + std::string(26, '.'));
  unsigned char back[16];
  DecodeHashText(text, back);
  EXPECT_EQ(std::memcmp(back, abc, 16), 0);

  // Every byte value survives the trip, also in place.
  for (int start = 0; start < 256; start += 16) {
    // The text is twice as long as the bytes. Byte i becomes characters 2i and 2i + 1, so in place
    // a plain forward pass would overwrite byte 1 before reading it.
    unsigned char buf[32];
    for (int i = 0; i < 16; ++i) buf[i] = static_cast<unsigned char>(start + i);
    unsigned char original[16];
    std::memcpy(original, buf, 16);
    EncodeHashText(buf, reinterpret_cast<char*>(buf));
    DecodeHashText(reinterpret_cast<char*>(buf), buf);
    EXPECT_EQ(std::memcmp(buf, original, 16), 0) << start;
  }
}

TEST(HashTextTest, DecodeTreatsForeignCharactersAsDot) {
  struct Case {
    std::string text;
    std::string sameAs;
  };
  // A dot stands for zero bits, so "M-" must decode like "M.", which is 24 << 2, or 0x60.
  const Case cases[] = {
      {"-" + std::string(31, '.'), std::string(32, '.')},
      {"M-M0M1" + std::string(26, '.'), "M.M0M1" + std::string(26, '.')},
      {"z~" + std::string(30, '!'), "z." + std::string(30, '.')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    unsigned char got[16], want[16];
    DecodeHashText(c.text.data(), got);
    DecodeHashText(c.sameAs.data(), want);
    EXPECT_EQ(std::memcmp(got, want, 16), 0);
  }
}

}  // namespace

}  // namespace zb
