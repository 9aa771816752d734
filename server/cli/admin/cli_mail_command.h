// The "mail" command: the mail recipients listed, added, deleted and sent a test mail, and the SMTP
// settings shown or changed, directly in the mail settings store. "mail server" also shows the
// mail status (mail_status.h: delivery working, off or failing, the last failure and when, the last
// test mail). The test mail is sent in the background (test_mail.h): the command answers at once.
//
// A change that was stored raises ServerFlags::MailSettingsChanged, so the mail thread mails with
// what the command stored (it reloads its copy before the next event). The SMTP password is never
// shown, echoed or logged.
//
// Threads: the cli.cgi handler, under the web GUI's dispatch lock.
#pragma once

#include <cstdint>

#include "server/cli/core/cli_context.h"

namespace zb {

// "mail recipient [add|delete|test ...]", "mail server [set ...]". See the help text of "mail".
// 0 on success; -1 (or the store's result) with one error line on failure; "mail" alone writes
// the help text and gives -1; another word 1 gives -1 without text.
int32_t CliMail(CliContext* context);

}  // namespace zb
