// Registers the mail store and the test mail with the storage model's mail hooks
// (server/model/mail_store_hooks.h). Called once by the start-up before the threads start.
#pragma once

namespace zb {

void RegisterMailHooks();

}  // namespace zb
