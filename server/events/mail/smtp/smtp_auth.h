// The SMTP authentications LOGIN, CRAM-MD5 (RFC 2195), PLAIN (RFC 4616) and DIGEST-MD5 (RFC 2831)
// over an open SmtpConnection, with the user name and password of the settings.
//
// Results: 0 on success; AuthRefused (the server did not take the AUTH command or its challenge was
// bad), NotFound (LOGIN: the user name was not taken), AuthFailed (the credentials were refused).
// Any thread, one connection each.
#pragma once

#include <string>

#include "server/events/mail/smtp/smtp_connection.h"
#include "server/events/mail/store/mail_records.h"

namespace zb {

int AuthLogin(const MailSettings& settings, SmtpConnection& connection);
int AuthCramMd5(const MailSettings& settings, SmtpConnection& connection);
int AuthPlain(const MailSettings& settings, SmtpConnection& connection);
int AuthDigestMd5(const MailSettings& settings, SmtpConnection& connection);

// Tries LOGIN, CRAM-MD5, PLAIN and DIGEST-MD5 in that order, each only when named in `offered`,
// until one succeeds. 0; otherwise the last failure, or -1 when none was offered.
int Authenticate(const MailSettings& settings, SmtpConnection& connection, const SmtpMechanisms& offered);

// The value of key="..." in a DIGEST-MD5 challenge (the key starting the text or following a comma
// or blank; backslash escapes undone) into *out: 0; -1 when the key is absent.
int GetQuotedValue(const std::string& text, const char* key, std::string* out);

}  // namespace zb
