// The priority prefix of console lines under systemd.
#include "platform/journal.h"

#include <cstdlib>

namespace zb::platform {
namespace {

bool Set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

}  // namespace

bool UnderJournal() {
  static const bool under = Set("JOURNAL_STREAM") || Set("NOTIFY_SOCKET");
  return under;
}

std::string JournalPrefix(int priority) {
  if (!UnderJournal() || priority < 0 || priority > 7) return "";
  return "<" + std::to_string(priority) + ">";
}

}  // namespace zb::platform
