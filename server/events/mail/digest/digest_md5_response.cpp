/*
 * Builds the digest from two inner hashes: one over the credentials and nonces, one over the side
 * and URI. Their hex forms are joined with the nonces, count and qop word and hashed again. The
 * first hash, in raw form, also feeds the session keys.
 */
#include "server/events/mail/digest/digest_md5_response.h"

#include <cstdio>
#include <string_view>

namespace zb {

const char* DigestQopWord(int qop) {
  // The strongest bit wins: a set of 3 gives auth-int, 6 gives auth-conf.
  if (qop & kQopAuthConf) return "auth-conf";
  if (qop & kQopAuthInt) return "auth-int";
  return "auth";
}

std::string MakeDigestMd5Response(const DigestMd5Input& input, DigestMd5Keys* keys) {
  // The raw 16 bytes go in, not their hex form; the explicit size keeps zero bytes.
  std::string a1(reinterpret_cast<const char*>(input.baseDigest.data()), input.baseDigest.size());
  a1 += ":" + input.nonce + ":" + input.cnonce;
  if (input.authzid != nullptr) {
    a1 += ":";
    a1 += input.authzid;
  }
  const Md5Bytes ha1 = Md5Digest::Hash(a1);

  // This prefix is the sole difference between response and rspauth.
  std::string a2 = input.side == DigestSide::Client ? "AUTHENTICATE:" : ":";
  a2 += input.digestUri;
  if (input.qop & (kQopAuthInt | kQopAuthConf)) a2 += ":00000000000000000000000000000000";
  const Md5Bytes ha2 = Md5Digest::Hash(a2);

  char count[16];
  // Eight hex digits with leading zeros: 1 becomes 00000001.
  std::snprintf(count, sizeof count, "%08lx", static_cast<unsigned long>(input.nonceCount));
  const std::string kd = HexLower(ha1) + ":" + input.nonce + ":" + count + ":" + input.cnonce + ":" +
                         DigestQopWord(input.qop) + ":" + HexLower(ha2);

  if (keys != nullptr) {
    const std::string_view raw(reinterpret_cast<const char*>(ha1.data()), ha1.size());
    keys->clientSigning =
        Md5Digest::Hash(std::string(raw) + "Digest session key to client-to-server signing key magic constant");
    keys->serverSigning =
        Md5Digest::Hash(std::string(raw) + "Digest session key to server-to-client signing key magic constant");
    // Shortens just the sealing keys' input; signing keys take all 16 bytes.
    size_t n = 16;
    if (input.cipher == DigestCipher::Rc4_40) n = 5;
    if (input.cipher == DigestCipher::Rc4_56) n = 7;
    keys->clientSealing =
        Md5Digest::Hash(std::string(raw.substr(0, n)) + "Digest H(A1) to client-to-server sealing key magic constant");
    keys->serverSealing =
        Md5Digest::Hash(std::string(raw.substr(0, n)) + "Digest H(A1) to server-to-client sealing key magic constant");
  }
  return HexLower(Md5Digest::Hash(kd));
}

}  // namespace zb
