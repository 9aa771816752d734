/*
 * Runs one mail dialogue per event and builds the text that goes through it. SendEventMail selects
 * recipients by type mask, connects under the send-mail mutex and goes step by step from the
 * greeting to the end of the data; the first failing step sets the result, and the server's
 * answers land in a MailDelivery. IsPermanentRefusal reads that pair to tell a final failure from
 * one worth retrying, so both must come from the same call. The test mail takes the same path,
 * while the probe ends after the greeting and takes no mutex.
 */
#include "server/events/mail/smtp/event_mail.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/local_time.h"
#include "server/core/runtime/file_mutexes.h"
#include "server/core/runtime/result_code.h"
#include "server/events/log/packed_time.h"
#include "server/events/mail/smtp/smtp_auth.h"
#include "server/events/mail/store/mail_settings_store.h"

namespace zb {

namespace {

// strnlen stops at the array's end, so a field filled to its last byte without a terminating zero
// is still read within its bounds.
std::string Field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

// The reply's lines joined by blanks (a reply may span lines; the result goes into one log line).
std::string OneLine(const SmtpReply& reply) {
  std::string out;
  for (const std::string& line : reply.lines) out += (out.empty() ? "" : " ") + line;
  return out;
}

// Code 0, which stands for no reply, falls outside the range and so counts as temporary.
bool IsPermanentCode(int code) { return code >= 500 && code <= 599; }

}  // namespace

std::string LocalHostName() {
  // gethostname may leave out the terminating zero when it cuts a long name; it is told of 128
  // bytes, so the 129th is free to end the string.
  char name[129] = {};
  if (::gethostname(name, 128) != 0 || name[0] == '\0') return "localhost";
  name[128] = '\0';
  // A host name never holds blanks or control characters; anything else would break the command.
  for (char* p = name; *p; ++p) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
    // rejected as control characters.
    if (static_cast<unsigned char>(*p) <= 0x20 || *p == 0x7F) return "localhost";
  }
  return name;
}

std::string MailDateLines(std::time_t now) {
  std::tm tm{};
  zb::platform::LocalTime(now, &tm);
  const std::string when = zb::platform::FormatTime("%a, %d %b %Y %H:%M:%S", tm);
  const long offsetMinutes = zb::platform::UtcOffsetSeconds(now) / 60;
  // The sign is taken off before the division so that it is printed once: an offset of -210
  // minutes gives 210, then 3 and 30, hence "-0330".
  const long magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  char zone[48];
  std::snprintf(zone, sizeof zone, "%c%02d%02d", offsetMinutes >= 0 ? '+' : '-', static_cast<int>(magnitude / 60 % 100),
                static_cast<int>(magnitude % 60));
  return "Date: " + when + " " + zone + "\r\nX-Mailer: Norvale-SMTP v1.0\r\n";
}

// Works in one pass: "a\r\n.b" skips the CR, writes CR LF at the LF, then doubles the dot, giving
// "a\r\n..b". A lone CR or a lone LF also counts as a line end.
std::string DotStuff(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  bool lineStart = true;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // CR LF: written below
    if (c == '\n' || c == '\r') {
      out += "\r\n";
      lineStart = true;
      continue;
    }
    if (lineStart && c == '.') out.push_back('.');
    out.push_back(c);
    lineStart = false;
  }
  return out;
}

int SendEventMail(const MailSettings* settings, const MailRecipient* list, int count, const EventRecord* event,
                  const char* subject, const SmtpTimeouts& timeouts, MailDelivery* delivery) {
  MailDelivery local;
  MailDelivery& report = delivery != nullptr ? *delivery : local;
  // Cleared before the argument checks, so a delivery reused by the caller keeps nothing from an
  // earlier mail.
  report = MailDelivery{};
  if (settings == nullptr || event == nullptr || (list == nullptr && count > 0)) return -1;
  const uint8_t mask = MailTypeMask(event->type);
  bool wanted = false;
  for (int i = 0; i < count; ++i) wanted = wanted || (list[i].flags & mask) != 0;
  // Leaves before the mutex and the connection, so an event nobody wants costs no network traffic.
  if (!wanted) return 0;

  FileMutexGuard guard(kSendMailMutex);
  const std::string user = Field(settings->user, sizeof settings->user);
  // A stored user name is enough to log in, even without the flag. Logging in needs EHLO instead
  // of HELO, because its reply lists the mechanisms Authenticate is given.
  const bool authenticate = (settings->flags & kMailAuthenticate) != 0 || !user.empty();
  const std::string server = Field(settings->server, sizeof settings->server);
  const std::string sender = Field(settings->sender, sizeof settings->sender);

  SmtpConnection c(timeouts);
  if (!c.Open(server.c_str(), settings->port, settings->tls != 0)) {
    report.tlsFailure = c.TlsFailure();
    return AsResult(ResultCode::ConnectFailed);
  }
  int result = 0;
  // The dialogue is a lambda so that a return at any step still reaches the code below it, which
  // saves the failing reply and then quits.
  [&] {
    if (!c.Expect(220)) {
      result = AsResult(ResultCode::SmtpGreeting);
      return;
    }
    const std::string host = LocalHostName();
    if (authenticate) {
      SmtpMechanisms offered;
      if (!c.Send("EHLO " + host + "\r\n") || !c.ReadEhlo(250, &offered)) {
        result = AsResult(ResultCode::SmtpHello);
        return;
      }
      result = Authenticate(*settings, c, offered);
      if (result != 0) return;
    } else if (!c.Send("HELO " + host + "\r\n") || !c.Expect(250)) {
      result = AsResult(ResultCode::SmtpHello);
      return;
    }
    if (!c.Send("MAIL FROM:<" + sender + ">\r\n") || !c.Expect(250)) {
      result = AsResult(ResultCode::SmtpMailFrom);
      return;
    }
    int accepted = 0;
    std::string to;
    for (int i = 0; i < count; ++i) {
      if (!(list[i].flags & mask)) continue;
      const std::string address = Field(list[i].address, sizeof list[i].address);
      const std::string name = Field(list[i].name, sizeof list[i].name);
      // The name is added before the server answers, so the To header also lists recipients that
      // are then refused.
      to += (to.empty() ? "To: " : ",") + name + " <" + address + ">";
      if (!c.Send("RCPT TO:<" + address + ">\r\n")) {
        report.refused.push_back({address, 0, ""});
        break;
      }
      if (c.Expect(250)) {
        ++accepted;
      } else {
        report.refused.push_back({address, c.LastReply().code, OneLine(c.LastReply())});
      }
    }
    // One accepted recipient is enough to go on. The result can then be 0 although others were
    // refused, so callers tracking recipients must read the refused list on success too.
    if (accepted == 0) {
      result = AsResult(ResultCode::SmtpRcptTo);
      return;
    }
    if (!c.Send("DATA\r\n") || !c.Expect(354)) {
      result = AsResult(ResultCode::SmtpData);
      return;
    }
    const std::string title = subject != nullptr && *subject != '\0' ? subject : kDefaultMailSubject;
    PackedTime packed = event->time;
    const std::time_t eventTime = PackedTimeToTime(&packed);
    std::tm tm{};
    zb::platform::LocalTime(eventTime, &tm);
    const std::string when = zb::platform::FormatTime("%a, %d %b %Y %H:%M:%S %Z", tm);
    const std::string text = Field(event->text, sizeof event->text);
    // The first failed send skips the rest. The recipient list carries no line end of its own, so
    // the Subject piece starts with one; the blank line before the event's time ends the headers,
    // and the lone dot ends the message.
    const bool sent = c.Send("From: \"" + sender + "\" <" + sender + ">\r\n") && c.Send(to) &&
                      c.Send("\r\nSubject: " + DotStuff(title) + "\r\n") && c.Send(MailDateLines(std::time(nullptr))) &&
                      c.Send("\r\n" + DotStuff(when) + ":    \r\n" + DotStuff(text) + "\r\n.\r\n");
    if (!sent || !c.Expect(250)) {
      result = AsResult(ResultCode::SmtpEndOfData);
      return;
    }
  }();
  if (result != 0) {
    // Read before Quit, whose own exchange could replace the last reply.
    report.code = c.LastReply().code;
    report.reply = OneLine(c.LastReply());
  }
  c.Quit();
  return result;
}

bool IsPermanentRefusal(int result, const MailDelivery& delivery) {
  if (result == AsResult(ResultCode::SmtpRcptTo)) {
    // An empty list would pass the loop below without a single 5xx reply, so it is ruled out
    // first.
    if (delivery.refused.empty()) return false;
    for (const MailDelivery::Refusal& r : delivery.refused) {
      // One temporary refusal keeps the mail open: 550 with 450 gives false, 550 with 551 gives
      // true.
      if (!IsPermanentCode(r.code)) return false;
    }
    return true;
  }
  if (result == AsResult(ResultCode::SmtpData) || result == AsResult(ResultCode::SmtpEndOfData)) {
    return IsPermanentCode(delivery.code);
  }
  return false;
}

std::string NoTlsText(const std::string& where, const std::string& reason) {
  return "no TLS session with " + where + ": " + reason;
}

bool ProbeMailServer(const char* server, int port, bool tls, const SmtpTimeouts& timeouts, std::string* failure) {
  SmtpConnection c(timeouts);
  const std::string where = std::string(server != nullptr ? server : "") + ":" + std::to_string(port);
  if (!c.Open(server, port, tls)) {
    if (failure != nullptr) *failure = c.TlsFailure().empty() ? "no greeting from " + where : NoTlsText(where, c.TlsFailure());
    return false;
  }
  const bool greeted = c.Expect(220);
  if (greeted) {
    c.Quit();
  } else {
    c.Close();
    if (failure != nullptr) *failure = "no greeting from " + where;
  }
  return greeted;
}

int SendTestMessage(const MailSettings* settings, MailRecipient* recipient, const SmtpTimeouts& timeouts,
                    MailDelivery* delivery) {
  if (settings == nullptr || recipient == nullptr) return -1;
  EventRecord event;
  std::memset(&event, 0, sizeof event);
  event.type = 'I';
  GetPackedLocalTime(&event.time);
  std::snprintf(event.text, sizeof event.text, "%s", "This is a test mail.");
  // Without this bit, a recipient who has not chosen information events would be skipped, and the
  // test would return 0 with nothing sent.
  recipient->flags |= kRecipientInformation;
  return SendEventMail(settings, recipient, 1, &event, nullptr, timeouts, delivery);
}

}  // namespace zb
