/*
 * Turns the e-mail section's form posts into calls on the RaidSystem model and answers with the
 * settings page. ManageMail picks the action by function id; each action checks its fields, fills
 * a zeroed fixed-size record, hands it to the model and returns a text with a message type. The
 * checks have to come before the copies, which rely on the length already tested. A text returned
 * without a type counts as an error, so success must be stated through Done or an explicit type.
 */
#include "server/pages/settings/mail_actions.h"

#include "server/model/operation_results.h"

#include <cstring>
#include <string>
#include <utility>

#include "server/core/http/http_request.h"
#include "server/core/runtime/request_vocabulary.h"
#include "server/core/runtime/text_utils.h"
#include "server/core/web/page_document.h"
#include "server/core/web/page_message.h"
#include "server/events/mail/store/mail_records.h"
#include "server/model/raid_system.h"
#include "server/pages/settings/field_checks.h"

namespace zb {

namespace {

// One less than the field size, so that the longest accepted text still leaves a zero byte at the
// end of a zeroed field.
constexpr size_t kMaxText = kMailTextSize - 1;
constexpr const char* kParameterError = "Parameter error.";

// What an action answers: its text and whether it is an error (type 1) or information (type 2).
struct MailAnswer {
  MailAnswer(const char* text) : text(text) {}  // a bare text is a refusal
  MailAnswer(std::string text, int type = kMessageError) : type(type), text(std::move(text)) {}
  int type = kMessageError;
  std::string text;
};
MailAnswer Done(std::string text) { return MailAnswer(std::move(text), kMessageInfo); }

// The field's text when present and at most 63 characters long.
bool ReadText(HttpRequest* request, const char* field, std::string* out) {
  return request->GetParam(field, out) && out->size() <= kMaxText;
}

// Checks no length and writes no terminator: the target must be zeroed beforehand and the text
// must have passed the limit of kMaxText.
void CopyText(char* target, const std::string& text) { std::memcpy(target, text.data(), text.size()); }

bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

MailAnswer SetSmtp(HttpRequest* request) {
  std::string server, sender, login, password;
  // All four fields must be in the post, even if empty; a missing one refuses the whole form.
  if (!ReadText(request, "smtpadd", &server) || !ReadText(request, "fromadd", &sender) ||
      !ReadText(request, "lognamedd", &login) || !ReadText(request, "passdd", &password)) {
    return kParameterError;
  }
  if (!IsAddressText(server) || !IsAddressText(sender) || !IsAddressText(login)) return kParameterError;
  // Refuses control characters, among them CR and LF. The cast matters where char is signed: bytes
  // from 0x80 up, as in UTF-8 text, would otherwise be negative and count as below 0x20.
  for (char c : password) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return kParameterError;
  }
  MailSettings settings;
  std::memset(&settings, 0, sizeof settings);
  std::string text;
  // A post without this field leaves the port at the 0 set by the memset, the same as a typed 0.
  if (request->GetParam("port", &text)) {
    // Digits only (0 keeps the mail server's default port). Any other text, an empty field or a
    // value past 65535 is refused: it is never saved as 0 nor wrapped.
    const size_t start = text.find_first_not_of('0');
    const bool digits = AllDigits(text);
    // Leading zeros do not count towards the length: "00025" is 25, while "100000" has six digits
    // and is refused before any conversion. In "0" no other digit is found, start is npos and the
    // value stays 0.
    const bool tooLong = digits && start != std::string::npos && text.size() - start > 5;
    const uint64_t value = digits && !tooLong ? DecimalToUInt64(text) : 0;
    if (!digits || tooLong || value > 65535) return "Port number should be in the range 1 to 65535.";
    settings.port = static_cast<uint16_t>(value);
  }
  RaidSystem* model = RaidSystem::GetInstance();
  if (password.empty() && !login.empty()) {
    // The page never shows the stored password: an empty field with the same login keeps it.
    MailSettings stored;
    std::memset(&stored, 0, sizeof stored);
    // The stored password is taken over only for exactly the same login. With another login, or
    // when the settings cannot be read, it stays empty, so an old password is not paired with a
    // new account. strnlen bounds the compare if the stored name has no terminator.
    if (model->GetSmtpSettings(&stored) == 0 && login == std::string(stored.user, strnlen(stored.user, sizeof stored.user))) {
      std::memcpy(settings.password, stored.password, sizeof settings.password);
      settings.password[sizeof settings.password - 1] = '\0';
    }
    std::memset(&stored, 0, sizeof stored);
  } else {
    CopyText(settings.password, password);
  }
  CopyText(settings.server, server);
  CopyText(settings.sender, sender);
  if (!login.empty()) {
    settings.flags |= kMailAuthenticate;
    CopyText(settings.user, login);
  }
  // Browsers leave an unticked checkbox out of the post, so only the presence of the field counts,
  // not its value. This one works in reverse: its absence sets the off flag.
  if (!request->GetParam("enable", &text)) settings.flags |= kMailEventMailOff;
  settings.tls = request->GetParam("ssl", &text) ? 1 : 0;
  const int result = model->SetSmtpSettings(&settings);
  std::memset(&settings, 0, sizeof settings);
  std::fill(password.begin(), password.end(), '\0');
  if (result != 0) return model->GetResultText();
  return Done("The mail server settings have been saved.");
}

MailAnswer AddRecipient(HttpRequest* request) {
  std::string address, name, text;
  if (!ReadText(request, "email", &address) || !ReadText(request, "name", &name)) return kParameterError;
  if (address.empty() || !IsAddressText(address) || !IsDisplayText(name)) return kParameterError;
  MailRecipient recipient;
  std::memset(&recipient, 0, sizeof recipient);
  CopyText(recipient.address, address);
  CopyText(recipient.name, name);
  if (request->GetParam("check_info", &text)) recipient.flags |= kRecipientInformation;
  if (request->GetParam("check_warn", &text)) recipient.flags |= kRecipientWarning;
  if (request->GetParam("check_error", &text)) recipient.flags |= kRecipientError;
  // At least one level must be ticked. The test stands before the TestSubmit branch, so it holds
  // for a test mail too.
  if (recipient.flags == 0) return kParameterError;
  RaidSystem* model = RaidSystem::GetInstance();
  if (request->GetParam("TestSubmit", &text)) {
    // The test mail goes out in the background; its start is information, a refusal to start an
    // error. Its result follows in the event log and in the section's mail status.
    const int sent = model->SendTestMail(&recipient);
    return MailAnswer(model->GetResultText(), sent == kTestMailStarted ? kMessageInfo : kMessageError);
  }
  if (model->ChangeMailRecipient(&recipient, 0) == 0) return Done("Recipient '" + address + "' has been saved.");
  return model->GetResultText();
}

MailAnswer DeleteRecipients(HttpRequest* request) {
  std::string message;
  int deleted = 0;
  RaidSystem* model = RaidSystem::GetInstance();
  for (const auto& [name, value] : request->params) {  // ascending order of names
    // Matches by prefix alone. AddRecipient's level boxes (check_info and the like) start the same
    // way, so posted with this action they would be taken for addresses.
    if (name.rfind("check_", 0) != 0) continue;
    if (value.size() > kMaxText) return message + kParameterError;
    MailRecipient recipient;
    std::memset(&recipient, 0, sizeof recipient);
    CopyText(recipient.address, value);
    // Only the address is filled in; operation 3 deletes, where AddRecipient saves with 0. A
    // failure adds the model's text and the loop goes on to the remaining addresses.
    if (model->ChangeMailRecipient(&recipient, 3) != 0) {
      message += model->GetResultText();
    } else {
      ++deleted;
    }
  }
  // Any failure text takes precedence over the count: with two deleted and one refused, the answer
  // is the error, and the two deletions stand.
  if (!message.empty()) return message;
  if (deleted == 0) return "No recipient was selected.";
  return Done(deleted == 1 ? std::string("1 recipient has been deleted.")
                           : std::to_string(deleted) + " recipients have been deleted.");
}

}  // namespace

PageDocument* ManageMail(WebGuiHandler* handler, HttpRequest* request, int funcId, const SettingsRights& rights) {
  // The empty text remains when the id matches none of the branches; the page is then shown
  // without a message.
  MailAnswer message("");
  if (funcId == kFuncSetSmtp) {
    message = SetSmtp(request);
  } else if (funcId == kFuncAddRecipient) {
    message = AddRecipient(request);
  } else if (funcId == kFuncDeleteRecipient) {
    message = DeleteRecipients(request);
  }
  // The caller's rights are const, so the mail right is switched on in a copy used for this page
  // alone.
  SettingsRights shown = rights;
  shown.mail = true;
  PageDocument* doc = ShowSettings(handler, request, shown, SettingsSection::Email);
  if (!message.text.empty()) doc->AddMessage(message.type, message.text.c_str(), nullptr, nullptr);
  return doc;
}

}  // namespace zb
