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

#include "server/events/log/event_record.h"
#include "server/events/mail/smtp/smtp_connection.h"
#include "server/events/mail/store/mail_records.h"

// The subject of event mails whose settings name none.
inline constexpr const char* kDefaultMailSubject = "Norvale RAID Management Software Mail Notification";

// Mails `event` to the recipients of `list` (count entries) whose flags have the event type's bit.
// `subject` null or empty: the default subject. 0 when the server took the mail, or when no
// recipient wants the event's type (nothing is sent). Otherwise the failing step's result:
// ConnectFailed, SmtpGreeting, SmtpHello, an authentication result (-1 when a user name is set and
// the server names no mechanism we know), SmtpMailFrom, SmtpRcptTo (no recipient taken), SmtpData,
// SmtpEndOfData.
int SendEventMail(const MailSettings* settings, const MailRecipient* list, int count, const EventRecord* event,
                  const char* subject, const SmtpTimeouts& timeouts = {});

// True when server:port (with TLS when `tls`) greets with 220; QUIT is sent then.
bool ProbeMailServer(const char* server, int port, bool tls, const SmtpTimeouts& timeouts = {});

// Sends the test mail (an 'I' event "This is a test mail." stamped now) to one recipient with the
// given settings, also when event mail is switched off; the recipient's information bit is set in
// the caller's record. The result of SendEventMail.
int SendTestMessage(const MailSettings* settings, MailRecipient* recipient, const SmtpTimeouts& timeouts = {});

// Reads the stored settings and sends the test mail: -1 when the settings cannot be read.
int SendTestMail(int reserved, MailRecipient* recipient);

// "Date: <day>, <dd> <Mon> <yyyy> <hh:mm:ss> <+hhmm>\r\nX-Mailer: Norvale-SMTP v1.0\r\n" for the local
// time `now`, with the zone's offset at that moment (daylight saving included).
std::string MailDateLines(std::time_t now);

// The text with every line that starts with '.' given a second '.', and every line end written as
// CR LF, so that no line of it can end the message early.
std::string DotStuff(std::string_view text);

// The local host name for HELO/EHLO (at most 128 characters; "localhost" when unknown).
std::string LocalHostName();
