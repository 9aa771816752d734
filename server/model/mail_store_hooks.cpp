#include "server/model/mail_store_hooks.h"

#include "platform/mutex.h"

namespace zb {

namespace {

// Never destroyed: late threads may still ask.
zb::GuardedValue<MailStoreHooks>& Hooks() {
  static auto* hooks = new zb::GuardedValue<MailStoreHooks>;
  return *hooks;
}

}  // namespace

void SetMailStoreHooks(const MailStoreHooks& hooks) { Hooks().Set(hooks); }

MailStoreHooks GetMailStoreHooks() { return Hooks().Get(); }

}  // namespace zb
