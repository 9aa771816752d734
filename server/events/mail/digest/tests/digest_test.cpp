// MD5, HMAC-MD5, CRAM-MD5, DIGEST-MD5 and Base64 against the published test vectors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "server/events/mail/digest/base64.h"
#include "server/events/mail/digest/digest_md5_response.h"
#include "server/events/mail/digest/md5_digest.h"

namespace zb {

namespace {

// The lengths matter as much as the texts. The 62-byte case leaves no room for the bit count after
// the padding byte, so Final has to add a second block, and the 80-byte case fills one block and
// leaves 16 bytes buffered.
TEST(Md5, Rfc1321TestSuite) {
  const struct {
    std::string text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HexLower(Md5Digest::HashString(c.text.c_str())), c.digest) << c.text;
    // The same through the context, fed one byte at a time, which crosses every block boundary.
    Md5Context context;
    Md5Digest::Init(&context);
    for (char ch : c.text) Md5Digest::Update(&context, &ch, 1);
    uint8_t out[16];
    Md5Digest::Final(out, &context);
    EXPECT_EQ(HexLower(out, 16), c.digest) << c.text;
    // Comparing raw memory works because the context holds only 32-bit words and bytes, 88 in all,
    // with no padding between them.
    const Md5Context zero{};
    EXPECT_EQ(std::memcmp(&context, &zero, sizeof context), 0) << "context cleared after Final";
  }
}

// Checks the state Init leaves, then one large Update. A million bytes is exactly 15625 blocks, so
// Final starts with an empty buffer and pads with 56 bytes.
TEST(Md5, InitialStateAndLongInput) {
  Md5Context context;
  Md5Digest::Init(&context);
  EXPECT_EQ(context.state[0], 0x67452301u);
  EXPECT_EQ(context.state[1], 0xefcdab89u);
  EXPECT_EQ(context.state[2], 0x98badcfeu);
  EXPECT_EQ(context.state[3], 0x10325476u);
  EXPECT_EQ(context.count[0], 0u);
  EXPECT_EQ(context.count[1], 0u);
  // One million 'a' (a widely published vector).
  const std::string million(1000000, 'a');
  EXPECT_EQ(HexLower(Md5Digest::Hash(million)), "7707d6ae4e027c70eea2a935c2296f21");
}

// The keys are 4, 16, 25 and 80 bytes long, so both the zero-filled key and the hashed key are
// covered. None contains a zero byte, which would cut short the one built from a plain literal.
TEST(HmacMd5, Rfc2202Vectors) {
  const struct {
    std::string key;
    std::string data;
    const char* digest;
  } cases[] = {
      {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
      {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
      {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
      {std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19"),
       std::string(50, '\xcd'), "697eaf0aca3a3aea3a75164746ffaa79"},
      {std::string(16, '\x0c'), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "6f630fad67cda0ee1fb1f562db3aa53e"},
  };
  // The table lists the key first, but HmacHex takes the message first. Both are string views, so
  // swapped arguments would compile and only show up as wrong digests.
  for (const auto& c : cases) EXPECT_EQ(Md5Digest::HmacHex(c.data, c.key), c.digest) << c.data;
}

TEST(HmacMd5, LongKeyEqualsItsDigestAsKey) {
  const std::string key(80, 'k');
  const Md5Bytes keyDigest = Md5Digest::Hash(key);
  // The digest is binary and may contain zero bytes, so the string is built with an explicit size.
  // At 16 bytes it takes the short-key branch of Hmac and must end in the same 64-byte block as
  // the long key.
  const std::string shortKey(reinterpret_cast<const char*>(keyDigest.data()), keyDigest.size());
  EXPECT_EQ(Md5Digest::HmacHex("message", key), Md5Digest::HmacHex("message", shortKey));
}

TEST(HmacMd5, ResultsAreValuesSafeAcrossThreads) {
  // Each thread gets its own result; no shared buffer is overwritten under another thread.
  std::vector<std::thread> threads;
  // One counter per thread: each thread writes only its own element, so no lock is needed.
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    // The index is captured by value because the loop changes t while the threads run. The
    // counters are captured by reference, which holds because the threads are joined before the
    // vector goes away.
    threads.emplace_back([t, &wrong] {
      const std::string key = "Jefe";
      for (int i = 0; i < 2000; ++i) {
        const std::string a = Md5Digest::HmacHex("what do ya want for nothing?", key);
        if (a != "750c783e6ab0b503eaa86e310a5db738") ++wrong[t];
      }
    });
  }
  // The counters may be read only after every join, which also makes the threads' writes visible
  // here.
  for (auto& th : threads) th.join();
  for (int w : wrong) EXPECT_EQ(w, 0);
}

// The challenge, angle brackets included, is the HMAC message and the shared secret is the key.
// The reply is the user name, a space and the hexadecimal digest, all encoded in Base64.
TEST(CramMd5, Rfc2195Example) {
  const std::string challenge = "<1896.697170952@postoffice.reston.mci.net>";
  const std::string digest = Md5Digest::HmacHex(challenge, "tanstaaftanstaaf");
  EXPECT_EQ(digest, "b913a602c7eda7a495b4e6e7334d3890");
  EXPECT_EQ(Base64EncodeString("tim " + digest), "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw");
  std::string decoded;
  ASSERT_TRUE(Base64DecodeString("PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+", &decoded));
  EXPECT_EQ(decoded, challenge);
}

TEST(DigestMd5, Rfc2831Example) {
  DigestMd5Input in;
  // The base digest is the raw 16-byte MD5 of user, realm and password joined by colons, not its
  // hexadecimal text.
  in.baseDigest = Md5Digest::HashString("chris:elwood.innosoft.com:secret");
  in.nonce = "OA6MG9tEQGm2hh";
  in.nonceCount = 1;
  in.cnonce = "OA6MHXh6VqTrRk";
  in.qop = kQopAuth;
  in.digestUri = "imap/elwood.innosoft.com";
  EXPECT_EQ(MakeDigestMd5Response(in), "d388dad90d4bbd760a152321f2143af7");
  // Only the side changes, so the second value shows that client and server responses differ for
  // otherwise equal input.
  in.side = DigestSide::Server;
  EXPECT_EQ(MakeDigestMd5Response(in), "ea40f60335c427b5527b84dbabcdfffd");
}

// With several protection bits set, the word expected is that of the strongest one. The second
// half checks that the protection level enters the response and that each direction gets its own
// signing and sealing keys.
TEST(DigestMd5, QopWordsAndKeys) {
  EXPECT_STREQ(DigestQopWord(kQopAuth), "auth");
  EXPECT_STREQ(DigestQopWord(kQopAuth | kQopAuthInt), "auth-int");
  EXPECT_STREQ(DigestQopWord(kQopAuth | kQopAuthInt | kQopAuthConf), "auth-conf");
  DigestMd5Input in;
  in.baseDigest = Md5Digest::HashString("u:r:p");
  in.nonce = "n";
  in.cnonce = "c";
  in.digestUri = "smtp/host";
  in.qop = kQopAuthConf;
  in.cipher = DigestCipher::Rc4_40;
  DigestMd5Keys keys;
  const std::string withConf = MakeDigestMd5Response(in, &keys);
  in.qop = kQopAuth;
  EXPECT_NE(withConf, MakeDigestMd5Response(in));
  EXPECT_NE(keys.clientSigning, keys.serverSigning);
  EXPECT_NE(keys.clientSealing, keys.serverSealing);
  // rc4-40 takes 5 bytes of H(A1): recompute Kcc by hand.
  const std::string a1 = std::string(reinterpret_cast<const char*>(in.baseDigest.data()), 16) + ":n:c";
  const Md5Bytes ha1 = Md5Digest::Hash(a1);
  const std::string kcc = std::string(reinterpret_cast<const char*>(ha1.data()), 5) +
                          "Digest H(A1) to client-to-server sealing key magic constant";
  EXPECT_EQ(keys.clientSealing, Md5Digest::Hash(kcc));
}

// The inputs grow from 0 to 6 bytes, so groups with one, two and no missing bytes all occur, the
// first two twice. Both directions must return the length without a terminator: "foob" encodes to
// 8 and decodes to 4.
TEST(Base64, Rfc4648Vectors) {
  const struct {
    const char* plain;
    const char* encoded;
  } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},       {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    std::string out;
    const int n = Base64EncodeText(&out, c.plain, static_cast<int>(std::strlen(c.plain)));
    EXPECT_EQ(out, c.encoded);
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.encoded)));
    char buffer[16];
    EXPECT_EQ(Base64Decode(buffer, c.encoded, sizeof buffer), static_cast<int>(std::strlen(c.plain)));
    // The string is built from the known length, so the check does not depend on a terminator
    // after the decoded bytes.
    EXPECT_EQ(std::string(buffer, std::strlen(c.plain)), c.plain);
  }
}

// The return value is the size needed including the NUL, 4 + 1 = 5 for "abc", whether or not the
// text was written. A null buffer of size 0 therefore serves as a size query.
TEST(Base64, EncodeBufferSizes) {
  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  // "abc" encodes to 4 characters: a buffer of exactly 4 is too small for the NUL.
  EXPECT_EQ(Base64Encode("abc", 3, buffer, 4), 5);
  // The fill byte is still there, so a buffer that is too small is not partly written at its
  // start.
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_EQ(Base64Encode("abc", 3, nullptr, 0), 5);
  EXPECT_EQ(Base64Encode("abc", 3, buffer, 5), 5);
  EXPECT_STREQ(buffer, "YWJj");
  // The old content shows that an empty input clears the string instead of leaving or extending
  // it.
  std::string out = "old";
  EXPECT_EQ(Base64EncodeText(&out, "abc", 0), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(Base64EncodeText(&out, "abc", -1), 0);
}

// Each row gives the text, the capacity passed to the decoder and the expected byte count, or -1
// for rejected input. For the leftover bits, "Zg==" passes because g is 32, binary 100000, whose
// low four bits are zero, while h is 33 and leaves a 1 behind.
TEST(Base64, DecodeEdgeCases) {
  const struct {
    const char* text;
    int size;
    int result;
  } cases[] = {
      {"Zm9v\r\nYmFy", 16, 6},    // line end inside
      {" Z m 9 v ", 16, 3},       // blanks everywhere
      {"Zg==  \r\n", 16, 1},      // white space after the padding
      {"Zg==x", 16, -1},          // something after the padding
      {"Zm8=A", 16, -1},
      {"Zg===", 16, -1},          // one '=' too many
      {"Zm8==", 16, -1},          // a second '=' after a group of three
      {"Zh==", 16, -1},           // non-zero bits left over
      {"Zm9=", 16, -1},           // non-zero bits left over in a group of three
      {"Z", 16, -1},              // a lone character
      {"=", 16, -1},
      {"Zm9v*", 16, -1},          // outside the alphabet
      {"Zm9vYmFy", 5, -1},        // would run past the buffer
      {"Zm9vYmFy", 6, 6},
  };
  for (const auto& c : cases) {
    char buffer[16];
    EXPECT_EQ(Base64Decode(buffer, c.text, c.size), c.result) << c.text;
  }
  // A null buffer with size 0 asks only for the decoded length, unlike the row above where a real
  // buffer of 5 is too short and fails. A null text is an error even then.
  EXPECT_EQ(Base64Decode(nullptr, "Zm9vYmFy", 0), 6);
  EXPECT_EQ(Base64Decode(nullptr, nullptr, 0), -1);
}

}  // namespace

}  // namespace zb
