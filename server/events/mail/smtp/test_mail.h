// The test mail of the settings page and the console, sent in the background so that no page,
// command or event waits on the mail server: StartTestMail returns at once; the result goes into
// the event log (an 'I' event "Test mail to <address> has been sent." or an 'E' event "Test mail to
// <address> failed: <reason>") and into the mail status (mail_status.h). One test mail at a time.
//
// Each step of the dialogue waits at most kTestMailStepSeconds; a wait ends early when the server
// shuts down. Any thread may call these.
#pragma once

#include <string>

#include "server/events/mail/smtp/smtp_connection.h"
#include "server/events/mail/store/mail_records.h"

namespace zb {

inline constexpr int kTestMailStepSeconds = 10;

// Texts of the mail system's own notices in the event log; the mail thread does not mail them
// (a notice about a refused mail sent to the refusing server would only refuse again).
inline constexpr const char* kTestMailNoticePrefix = "Test mail to ";
inline constexpr const char* kRefusalNoticePrefix = "Mail to ";
inline constexpr const char* kRefusalNoticeMark = " refused for good";
bool IsMailNotice(const std::string& text);

// Reads the stored settings and starts sending the test mail to `recipient` (its information bit
// is set in the caller's record). 0 when started; -1 when the settings cannot be read or the
// sender cannot be started; 1 when a test mail is already on its way (nothing started); 2 when no
// mail server is set (nothing started).
int StartTestMail(int reserved, MailRecipient* recipient);

// Sends the test mail with `settings` now, in the calling thread, and reports its result as
// StartTestMail's background sender does; the result of SendTestMessage. For the background
// sender and tests.
int RunTestMail(const MailSettings& settings, MailRecipient recipient, const SmtpTimeouts& timeouts);

// The one-line reason of a failed mail for the log and the status: the server's reply when one
// came, else what failed ("no connection to <server>:<port>", "no answer from <server>:<port>").
struct MailDelivery;
std::string MailFailureText(const MailSettings& settings, int result, const MailDelivery& delivery);

}  // namespace zb
