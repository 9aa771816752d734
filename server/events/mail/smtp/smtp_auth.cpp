/*
 * Logs the mail user in to an SMTP server over an already open connection. Authenticate goes
 * through the mechanisms the server offered and stops at the first that succeeds; each sends its
 * AUTH command, answers what the server asks and needs code 235 at the end. The dialogue steps are
 * chained with ||, so the first failing step skips the rest of its chain and decides the result
 * code.
 */
#include "server/events/mail/smtp/smtp_auth.h"

#include <cstring>

#include "platform/random.h"
#include "server/core/runtime/result_code.h"
#include "server/events/mail/digest/base64.h"
#include "server/events/mail/digest/digest_md5_response.h"
#include "server/events/mail/digest/md5_digest.h"

namespace zb {

namespace {

// strnlen stops at the array's end, so a field filled to its last byte without a terminating zero
// is still read within bounds.
std::string Field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

std::string User(const MailSettings& s) { return Field(s.user, sizeof s.user); }
std::string Password(const MailSettings& s) { return Field(s.password, sizeof s.password); }

bool ProperLength(const std::string& encoded, size_t plainLength) {
  // Padded Base64 turns each started group of 3 bytes into 4 characters: 4 bytes give 4 * ((4 + 2)
  // / 3) = 8 and 0 bytes give 0. An empty value therefore passes, but an empty encoding of a
  // non-empty value does not.
  return encoded.size() == 4 * ((plainLength + 2) / 3);
}

}  // namespace

int AuthLogin(const MailSettings& settings, SmtpConnection& c) {
  const std::string user = User(settings);
  const std::string password = Password(settings);
  const std::string user64 = Base64EncodeString(user);
  const std::string password64 = Base64EncodeString(password);
  if (!c.Send("AUTH LOGIN\r\n") || !c.Expect(334)) return AsResult(ResultCode::AuthRefused);
  if (!ProperLength(user64, user.size()) || !c.Send(user64 + "\r\n") || !c.Expect(334)) {
    return AsResult(ResultCode::NotFound);
  }
  if (!ProperLength(password64, password.size()) || !c.Send(password64 + "\r\n") || !c.Expect(235)) {
    return AsResult(ResultCode::AuthFailed);
  }
  return 0;
}

int AuthCramMd5(const MailSettings& settings, SmtpConnection& c) {
  std::string challenge64;
  if (!c.Send("AUTH CRAM-MD5\r\n") || !c.ReadChallenge(334, &challenge64)) return AsResult(ResultCode::AuthRefused);
  std::string challenge;
  if (!Base64DecodeString(challenge64, &challenge) || challenge.empty()) {
    c.Send("*\r\n");  // cancels the exchange (RFC 4954)
    SmtpReply ignored;
    // Takes the server's answer to the cancel off the connection; left unread, it would be
    // mistaken for the reply to the next mechanism's AUTH command.
    c.Read(&ignored);
    return AsResult(ResultCode::AuthRefused);
  }
  const std::string digest = Md5Digest::HmacHex(challenge, Password(settings));
  const std::string answer = Base64EncodeString(User(settings) + " " + digest);
  if (answer.empty() || !c.Send(answer + "\r\n") || !c.Expect(235)) return AsResult(ResultCode::AuthFailed);
  return 0;
}

int AuthPlain(const MailSettings& settings, SmtpConnection& c) {
  const std::string user = User(settings);
  std::string message = user;
  // The zero bytes separate the three parts and are appended singly, since a plain C string would
  // end at them. User "bob" with password "pw" gives 3 + 1 + 3 + 1 + 2 = 10 bytes.
  message.push_back('\0');
  message += user;
  message.push_back('\0');
  message += Password(settings);
  const std::string encoded = Base64EncodeString(message);
  if (encoded.empty() || !c.Send("AUTH PLAIN " + encoded + "\r\n") || !c.Expect(235)) {
    return AsResult(ResultCode::AuthFailed);
  }
  return 0;
}

int AuthDigestMd5(const MailSettings& settings, SmtpConnection& c) {
  std::string challenge64;
  if (!c.Send("AUTH DIGEST-MD5\r\n") || !c.ReadChallenge(334, &challenge64)) return AsResult(ResultCode::AuthRefused);
  std::string challenge;
  if (!Base64DecodeString(challenge64, &challenge)) {
    c.Send("*\r\n");
    SmtpReply ignored;
    c.Read(&ignored);
    return AsResult(ResultCode::AuthFailed);
  }
  std::string realm;
  std::string nonce;
  GetQuotedValue(challenge, "realm", &realm);
  GetQuotedValue(challenge, "nonce", &nonce);
  const std::string cnonce = zb::platform::RandomHex(16);
  const std::string user = User(settings);
  const std::string uri = "smtp/" + c.Server();

  DigestMd5Input in;
  in.baseDigest = Md5Digest::Hash(user + ":" + realm + ":" + Password(settings));
  in.nonce = nonce;
  // Has to agree with nc=00000001 in the reply text below, because the server computes its digest
  // from the values sent there.
  in.nonceCount = 1;
  in.cnonce = cnonce;
  in.qop = kQopAuth;
  in.digestUri = uri;
  const std::string response = MakeDigestMd5Response(in);
  const std::string reply = "username=\"" + user + "\",realm=\"" + realm + "\",nonce=\"" + nonce + "\",cnonce=\"" +
                            cnonce + "\",nc=00000001,qop=auth,cipher=\"rc4\",charset=utf-8,digest-uri=\"" + uri +
                            "\",response=" + response;
  std::string rspauth64;
  if (cnonce.empty() || !c.Send(Base64EncodeString(reply) + "\r\n") || !c.ReadChallenge(334, &rspauth64)) {
    return AsResult(ResultCode::AuthFailed);
  }
  // The server proves that it knows the password too.
  std::string rspauth;
  // Only the side changes, so the server must have used the same nonce, cnonce and password digest
  // to arrive at the expected text.
  in.side = DigestSide::Server;
  const std::string expected = "rspauth=" + MakeDigestMd5Response(in);
  if (!Base64DecodeString(rspauth64, &rspauth) || rspauth != expected) {
    c.Send("*\r\n");
    SmtpReply ignored;
    c.Read(&ignored);
    return AsResult(ResultCode::AuthFailed);
  }
  if (!c.Send("\r\n") || !c.Expect(235)) return AsResult(ResultCode::AuthFailed);
  return 0;
}

int Authenticate(const MailSettings& settings, SmtpConnection& c, const SmtpMechanisms& offered) {
  int result = -1;
  // A mechanism that was not offered is skipped before the assignment, so `result` keeps the
  // failure of the last one tried: with LOGIN and PLAIN offered and both refused, PLAIN's code is
  // returned.
  if (offered.login && (result = AuthLogin(settings, c)) == 0) return 0;
  if (offered.cramMd5 && (result = AuthCramMd5(settings, c)) == 0) return 0;
  if (offered.plain && (result = AuthPlain(settings, c)) == 0) return 0;
  if (offered.digestMd5 && (result = AuthDigestMd5(settings, c)) == 0) return 0;
  return result;
}

int GetQuotedValue(const std::string& text, const char* key, std::string* out) {
  out->clear();
  const size_t keyLength = std::strlen(key);
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    // Skips a match inside a longer word, such as "realm" in "xrealm"; the '=' test below does the
    // same for longer words that begin with the key.
    if (at > 0 && text[at - 1] != ',' && text[at - 1] != ' ' && text[at - 1] != '\t') continue;
    size_t p = at + keyLength;
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
    if (p >= text.size() || text[p] != '=') continue;
    ++p;
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
    if (p >= text.size() || text[p] != '"') continue;
    for (++p; p < text.size() && text[p] != '"'; ++p) {
      // The character after a backslash is taken literally, so an escaped quote becomes part of
      // the value instead of ending it.
      if (text[p] == '\\' && p + 1 < text.size()) ++p;
      out->push_back(text[p]);
    }
    return 0;
  }
  return -1;
}

}  // namespace zb
