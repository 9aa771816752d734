// The event mail: one SMTP dialogue that mails one event to the recipients whose type masks select
// it, the reachability probe of the mail server, the test mail, and the pieces of the message
// (Date header, dot-stuffed body) that the support mail shares.
//
// SendEventMail holds the machine-wide send-mail mutex, so one server process sends one mail at a
// time; any thread may call it.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "server/events/log/event_record.h"
#include "server/events/mail/smtp/smtp_connection.h"
#include "server/events/mail/store/mail_records.h"

namespace zb {

// The subject of event mails whose settings name none.
inline constexpr const char* kDefaultMailSubject = "Norvale RAID Management Software Mail Notification";

// What the server answered to one event mail: the reply of the step that failed and the recipients
// it refused. Filled by SendEventMail when the caller passes one.
struct MailDelivery {
  struct Refusal {
    std::string address;
    int code = 0;        // the RCPT TO reply's code; 0 when no reply came
    std::string reply;   // its text on one line
  };
  int code = 0;                  // the failing step's reply code; 0 when no reply came (no connection,
                                 // time-out, closed connection) or nothing failed
  std::string reply;             // that reply's text on one line
  std::vector<Refusal> refused;  // recipients refused at RCPT TO, in list order
  std::string tlsFailure;        // why the TLS session did not start (ConnectFailed with TLS on)
};

// Mails `event` to the recipients of `list` (count entries) whose flags have the event type's bit.
// `subject` null or empty: the default subject. 0 when the server took the mail, or when no
// recipient wants the event's type (nothing is sent). Otherwise the failing step's result:
// ConnectFailed, SmtpGreeting, SmtpHello, an authentication result (-1 when a user name is set and
// the server names no mechanism we know), SmtpMailFrom, SmtpRcptTo (no recipient taken), SmtpData,
// SmtpEndOfData. `delivery`, when given, gets the server's answers (also on success: the refused
// recipients of a mail that others took).
int SendEventMail(const MailSettings* settings, const MailRecipient* list, int count, const EventRecord* event,
                  const char* subject, const SmtpTimeouts& timeouts = {}, MailDelivery* delivery = nullptr);

// True when the failure `result` of SendEventMail (with its delivery) is final for that mail:
// every recipient was refused with a 5xx reply, or the message itself was refused with one (DATA
// or its end). Temporary refusals (4xx), a silent or unreachable server and the server-wide steps
// (greeting, hello, authentication, sender) are not final: trying again later may succeed.
bool IsPermanentRefusal(int result, const MailDelivery& delivery);

// True when server:port (with TLS when `tls`) greets with 220; QUIT is sent then. On false,
// `failure` (when given) says why: "no TLS session with <server>:<port>: <reason>" when the TLS
// start failed (a certificate that does not match is named so), else "no greeting from
// <server>:<port>".
bool ProbeMailServer(const char* server, int port, bool tls, const SmtpTimeouts& timeouts = {},
                     std::string* failure = nullptr);

// "no TLS session with <where>: <reason>": the words of a TLS start that failed.
std::string NoTlsText(const std::string& where, const std::string& reason);

// Sends the test mail (an 'I' event "This is a test mail." stamped now) to one recipient with the
// given settings, also when event mail is switched off; the recipient's information bit is set in
// the caller's record. The result of SendEventMail.
int SendTestMessage(const MailSettings* settings, MailRecipient* recipient, const SmtpTimeouts& timeouts = {},
                    MailDelivery* delivery = nullptr);

// "Date: <day>, <dd> <Mon> <yyyy> <hh:mm:ss> <+hhmm>\r\nX-Mailer: Norvale-SMTP v1.0\r\n" for the local
// time `now`, with the zone's offset at that moment (daylight saving included).
std::string MailDateLines(std::time_t now);

// The text with every line that starts with '.' given a second '.', and every line end written as
// CR LF, so that no line of it can end the message early.
std::string DotStuff(std::string_view text);

// The local host name for HELO/EHLO (at most 128 characters; "localhost" when unknown).
std::string LocalHostName();

}  // namespace zb
