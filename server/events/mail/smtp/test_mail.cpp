/*
 * Sends a test mail on a detached thread and reports how it went. StartTestMail reads the
 * settings, claims the single test mail slot with BeginTestMail and hands copies of the settings
 * and recipient to the thread. The thread runs RunTestMail, which sends, words the result through
 * MailFailureText, logs it and gives the text to EndTestMail. Once the slot is claimed, a sender
 * that cannot start must also end in EndTestMail.
 */
#include "server/events/mail/smtp/test_mail.h"

#include <cstring>
#include <thread>

#include "server/core/runtime/result_code.h"
#include "server/events/log/event_log.h"
#include "server/events/mail/smtp/event_mail.h"
#include "server/events/mail/smtp/mail_status.h"
#include "server/events/mail/store/mail_settings_store.h"

namespace zb {

namespace {

// The size bounds the read, so a field filled to its last byte without a terminator is still read
// correctly.
std::string Field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

const char* StepName(int result) {
  if (result == AsResult(ResultCode::SmtpGreeting)) return "greeting";
  if (result == AsResult(ResultCode::SmtpHello)) return "HELO/EHLO";
  if (result == AsResult(ResultCode::SmtpMailFrom)) return "MAIL FROM";
  if (result == AsResult(ResultCode::SmtpRcptTo)) return "RCPT TO";
  if (result == AsResult(ResultCode::SmtpData)) return "DATA";
  if (result == AsResult(ResultCode::SmtpEndOfData)) return "end of data";
  // Any result not listed reads as authentication, so MailFailureText has to deal with
  // ConnectFailed before it asks for a step name.
  return "authentication";
}

}  // namespace

bool IsMailNotice(const std::string& text) {
  // "Mail to " alone is too common a start, so a refusal notice must also contain its mark.
  return text.rfind(kTestMailNoticePrefix, 0) == 0 ||
         (text.rfind(kRefusalNoticePrefix, 0) == 0 && text.find(kRefusalNoticeMark) != std::string::npos);
}

std::string MailFailureText(const MailSettings& settings, int result, const MailDelivery& delivery) {
  const std::string where = Field(settings.server, sizeof settings.server) + ":" + std::to_string(settings.port);
  if (result == AsResult(ResultCode::ConnectFailed)) {
    return delivery.tlsFailure.empty() ? "no connection to " + where : NoTlsText(where, delivery.tlsFailure);
  }
  if (result == AsResult(ResultCode::SmtpRcptTo)) {
    for (const MailDelivery::Refusal& r : delivery.refused) {
      // Entries with code 0 carry no server reply to quote; if there are no others, the general
      // texts below apply.
      if (r.code != 0) return "RCPT TO <" + r.address + "> refused: " + r.reply;
    }
  }
  if (delivery.code == 0) return std::string("no answer from ") + where + " at " + StepName(result);
  return std::string(StepName(result)) + " refused: " + delivery.reply;
}

int RunTestMail(const MailSettings& settings, MailRecipient recipient, const SmtpTimeouts& timeouts) {
  MailDelivery delivery;
  const int result = SendTestMessage(&settings, &recipient, timeouts, &delivery);
  const std::string address = Field(recipient.address, sizeof recipient.address);
  const std::string text = result == 0 ? kTestMailNoticePrefix + address + " has been sent."
                                       : kTestMailNoticePrefix + address + " failed: " +
                                             MailFailureText(settings, result, delivery);
  LogEvent(result == 0 ? 'I' : 'E', text.c_str());
  EndTestMail(text);
  return result;
}

int StartTestMail(int, MailRecipient* recipient) {
  if (recipient == nullptr) return -1;
  MailSettings settings;
  const int read = ReadMailSettings(0, &settings);
  // NoFile passes this check because it means unset, answered with 2, not unreadable, answered
  // with -1.
  if (read != 0 && read != AsResult(ResultCode::NoFile)) return -1;
  // Never saved, or saved without a server: there is nothing to send through.
  if (read != 0 || settings.server[0] == '\0') {
    std::memset(settings.password, 0, sizeof settings.password);
    return 2;
  }
  if (!BeginTestMail()) {
    std::memset(settings.password, 0, sizeof settings.password);
    return 1;
  }
  // Set before the thread is made, because the lambda copies *recipient at that moment.
  recipient->flags |= kRecipientInformation;
  SmtpTimeouts timeouts;
  timeouts.connectSeconds = kTestMailStepSeconds;
  timeouts.replySeconds = kTestMailStepSeconds;
  timeouts.sendSeconds = kTestMailStepSeconds;
  try {
    // Everything is captured by value, since the caller's record and these locals may be gone
    // while the mail is still being sent.
    std::thread([settings, r = *recipient, timeouts]() mutable {
      RunTestMail(settings, r, timeouts);
      std::memset(settings.password, 0, sizeof settings.password);
    }).detach();
  } catch (const std::system_error&) {
    // The slot is already claimed and no thread will release it, so it is released here with the
    // reason.
    EndTestMail(kTestMailNoticePrefix + Field(recipient->address, sizeof recipient->address) +
                " failed: the sender could not be started");
    std::memset(settings.password, 0, sizeof settings.password);
    return -1;
  }
  std::memset(settings.password, 0, sizeof settings.password);
  return 0;
}

}  // namespace zb
