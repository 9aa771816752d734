// The e-mail section's actions: "SetSmtp" (the SMTP server the mail thread uses), "AddRecipient"
// (adds a recipient, or with "TestSubmit" sends it a test mail instead) and "DeleteRecipient"
// (every "check_*" field names an address to delete). Each answers with the settings page showing
// the e-mail section and its result: a refusal or failure as an error-type message, a success
// (saved, sent, deleted) as an information-type message. Runs under the dispatch lock.
//
// Texts that reach SMTP commands or mail headers are checked first (field_checks.h); a refused or
// over-long (64 characters or more) text answers "Parameter error." and stores nothing.
#pragma once

#include "server/pages/settings/settings_page.h"

namespace zb {

// `funcId`: the func id of "SetSmtp", "AddRecipient" or "DeleteRecipient" (any other id shows the
// page).
PageDocument* ManageMail(WebGuiHandler* handler, HttpRequest* request, int funcId, const SettingsRights& rights);

}  // namespace zb
