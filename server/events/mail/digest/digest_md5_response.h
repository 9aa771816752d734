// The DIGEST-MD5 response value of RFC 2831 (and the server's rspauth), with the optional session
// key derivations. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "server/events/mail/digest/md5_digest.h"

namespace zb {

// Bits of the quality-of-protection set.
inline constexpr int kQopAuth = 0x1;
inline constexpr int kQopAuthInt = 0x2;
inline constexpr int kQopAuthConf = 0x4;

enum class DigestSide { Client, Server };

// Cipher of auth-conf, which decides how many bytes of H(A1) the sealing keys take.
enum class DigestCipher { None, Rc4_40, Rc4_56, Other };

// The session keys (16 bytes each) derived from H(A1).
struct DigestMd5Keys {
  Md5Bytes clientSigning{};  // Kic
  Md5Bytes serverSigning{};  // Kis
  Md5Bytes clientSealing{};  // Kcc
  Md5Bytes serverSealing{};  // Kcs
};

struct DigestMd5Input {
  Md5Bytes baseDigest{};         // MD5 of "user:realm:password"
  std::string nonce;
  uint32_t nonceCount = 1;
  std::string cnonce;
  int qop = kQopAuth;            // the set; the word used is auth-conf, auth-int or auth, first present
  const char* authzid = nullptr; // null: no authorization id
  std::string digestUri;
  DigestSide side = DigestSide::Client;
  DigestCipher cipher = DigestCipher::None;
};

// The 32-character lower-case hexadecimal response value (client side) or rspauth value (server
// side). When `keys` is not null the four session keys are derived as well.
std::string MakeDigestMd5Response(const DigestMd5Input& input, DigestMd5Keys* keys = nullptr);

// The qop word for a set ("auth-conf", "auth-int" or "auth"; "auth" for an empty set).
const char* DigestQopWord(int qop);

}  // namespace zb
