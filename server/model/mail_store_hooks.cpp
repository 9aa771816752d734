#include "server/model/mail_store_hooks.h"

#include <mutex>

namespace {

std::mutex& HookLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

MailStoreHooks& Hooks() {
  static auto* hooks = new MailStoreHooks;
  return *hooks;
}

}  // namespace

void SetMailStoreHooks(const MailStoreHooks& hooks) {
  std::lock_guard<std::mutex> guard(HookLock());
  Hooks() = hooks;
}

MailStoreHooks GetMailStoreHooks() {
  std::lock_guard<std::mutex> guard(HookLock());
  return Hooks();
}
