/*
 * Connects the storage model's mail hooks to the functions that do the work. Reads, the test mail
 * and the support case id go straight through, while the two calls that change stored settings or
 * recipients pass through wrappers that also note a change point.
 */
#include "server/events/mail/mail_hooks.h"

#include "server/events/mail/smtp/event_mail.h"
#include "server/events/mail/smtp/mail_change_point.h"
#include "server/events/mail/smtp/test_mail.h"
#include "server/events/mail/support_mail.h"
#include "server/events/mail/store/mail_settings_store.h"
#include "server/model/mail_store_hooks.h"

namespace zb {

namespace {

// A stored change notes where in the log it took effect (mail_change_point.h).
int WriteSettingsNoted(int reserved, MailSettings* settings) {
  const int result = WriteMailSettings(reserved, settings);
  // Noted only after the store succeeded; a failed write leaves the change point alone and its
  // result goes back unchanged.
  if (result == 0) NoteMailChangePoint();
  return result;
}

int UpdateRecipientNoted(int reserved, MailRecipient* recipient, int op) {
  const int result = UpdateMailRecipient(reserved, recipient, op);
  if (result == 0) NoteMailChangePoint();
  return result;
}

}  // namespace

void RegisterMailHooks() {
  MailStoreHooks hooks;
  hooks.readSettings = ReadMailSettings;
  hooks.writeSettings = WriteSettingsNoted;
  hooks.readRecipient = ReadMailRecipient;
  hooks.updateRecipient = UpdateRecipientNoted;
  hooks.sendTestMail = StartTestMail;
  hooks.setSupportCaseId = SetSupportCaseId;
  SetMailStoreHooks(hooks);
}

}  // namespace zb
