// The seam through which the RAID system root reaches the mail settings store and the test mail,
// which live in the mail library above the model. The mail library registers its functions once at
// start-up (RegisterMailHooks), before other threads use the root; until then every forwarder
// answers -1. Reading and setting are thread-safe.
#pragma once

namespace zb {

struct MailSettings;
struct MailRecipient;

struct MailStoreHooks {
  int (*readSettings)(int reserved, MailSettings* out) = nullptr;
  int (*writeSettings)(int reserved, MailSettings* settings) = nullptr;
  int (*readRecipient)(int reserved, MailRecipient* out, int n) = nullptr;
  int (*updateRecipient)(int reserved, MailRecipient* recipient, int op) = nullptr;
  int (*sendTestMail)(int reserved, MailRecipient* recipient) = nullptr;
  // Keeps the case id of the next support mail (false: refused, nothing kept).
  bool (*setSupportCaseId)(const char* caseId) = nullptr;
};

void SetMailStoreHooks(const MailStoreHooks& hooks);
MailStoreHooks GetMailStoreHooks();

}  // namespace zb
