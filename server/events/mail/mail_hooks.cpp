#include "server/events/mail/mail_hooks.h"

#include "server/events/mail/smtp/event_mail.h"
#include "server/events/mail/support_mail.h"
#include "server/events/mail/store/mail_settings_store.h"
#include "server/model/mail_store_hooks.h"

void RegisterMailHooks() {
  MailStoreHooks hooks;
  hooks.readSettings = ReadMailSettings;
  hooks.writeSettings = WriteMailSettings;
  hooks.readRecipient = ReadMailRecipient;
  hooks.updateRecipient = UpdateMailRecipient;
  hooks.sendTestMail = SendTestMail;
  hooks.setSupportCaseId = SetSupportCaseId;
  SetMailStoreHooks(hooks);
}
