// The mail forwarders of the RAID system root: the mail settings page and the command interpreter
// read and change the mail settings through them.
#include <string>

#include "server/core/runtime/result_code.h"
#include "server/core/runtime/server_state.h"
#include "server/model/mail_store_hooks.h"
#include "server/model/operation_results.h"
#include "server/model/raid_system.h"

namespace zb {

// Passes each mail request to a hook of the mail store and turns the answer into text for the
// user. A hook that is not installed counts as a failure, so the forwarders can be called before a
// store is connected. Apart from this read of a recipient, they leave their outcome in
// resultMessage, and successful changes also raise the MailSettingsChanged flag.
int RaidSystem::GetMailRecipient(MailRecipient* out, int n) {
  const MailStoreHooks hooks = GetMailStoreHooks();
  return hooks.readRecipient ? hooks.readRecipient(0, out, n) : -1;
}

int RaidSystem::GetSmtpSettings(MailSettings* out) {
  const MailStoreHooks hooks = GetMailStoreHooks();
  const int result = hooks.readSettings ? hooks.readSettings(0, out) : -1;
  // A successful read leaves the message of the previous operation standing.
  if (result != 0) resultMessage = "Failed to get SMTP server information.";
  return result;
}

int RaidSystem::SetSmtpSettings(MailSettings* in) {
  const MailStoreHooks hooks = GetMailStoreHooks();
  const int result = hooks.writeSettings ? hooks.writeSettings(0, in) : -1;
  if (result != 0) {
    resultMessage = "Failed to save SMTP server setting.";
  } else {
    resultMessage = "SMTP server setting has been saved.";
    // Raised only after the store accepted the change, so a failed save does not announce new
    // settings.
    ServerFlags::Set(ServerFlags::MailSettingsChanged);
  }
  return result;
}

int RaidSystem::ChangeMailRecipient(MailRecipient* recipient, int op) {
  const MailStoreHooks hooks = GetMailStoreHooks();
  const int result = hooks.updateRecipient ? hooks.updateRecipient(0, recipient, op) : -1;
  if (result == 0) {
    ServerFlags::Set(ServerFlags::MailSettingsChanged);
  } else {
    SetRecipientErrorText(result, &resultMessage);
  }
  return result;
}

int RaidSystem::SendTestMail(MailRecipient* recipient) {
  const MailStoreHooks hooks = GetMailStoreHooks();
  const int result = hooks.sendTestMail ? hooks.sendTestMail(0, recipient) : kTestMailFailed;
  // Started means only that sending has begun; delivery can still fail later, hence the pointer to
  // the event log.
  if (result == kTestMailStarted) {
    resultMessage = "Sending a test mail ... (its result follows in the event log)";
  } else {
    resultMessage = result == kTestMailBusy       ? "A test mail is being sent already."
                    : result == kTestMailNoServer ? kTestMailNoServerText
                                                  : "Failed to send mail.";
  }
  return result;
}

// Meant for failed results only: it does not test for success, and 0 has no text of its own here.
void RaidSystem::SetRecipientErrorText(int result, std::string* out) {
  if (out == nullptr) return;
  *out = result == AsResult(ResultCode::AddressExists) ? "E-mail address already exists" : "Unknown error.";
}

}  // namespace zb
