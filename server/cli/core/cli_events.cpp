/*
 * The code records the outcome of an array command in the event log. PostCliArrayEvent fetches the
 * user name first, formats the sentence on the stack and passes it to AddCliEvent, which copies it
 * into a zeroed record and appends that.
 */
#include "server/cli/core/cli_events.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "server/events/log/event_log.h"
#include "server/events/log/event_record.h"

namespace zb {

char* GetCliUserName(const CliContext* context, char* buffer, std::size_t length) {
  if (context == nullptr || buffer == nullptr || length == 0 || context->userName[0] == 0) return nullptr;
  std::snprintf(buffer, length, "%s", context->userName);
  return buffer;
}

int AddCliEvent(char type, const char* text, std::size_t length) {
  auto record = std::make_unique<NotificationRecord>();
  std::memset(record.get(), 0, sizeof *record);
  record->type = type;
  record->length = static_cast<uint32_t>(length);
  const std::size_t n = text != nullptr ? strnlen(text, length) : 0;
  // Leaves the last byte of the field alone, so the zero from the memset ends even a cut text.
  const std::size_t keep = n < sizeof record->text - 1 ? n : sizeof record->text - 1;
  std::memcpy(record->text, text != nullptr ? text : "", keep);
  return AppendNotification(0, record.get()) == 0 ? 0 : -1;
}

void PostCliArrayEvent(const CliContext* context, const char* format, const char* arrayName, bool succeeded) {
  if (format == nullptr) return;
  char user[kCliUserNameSize];
  if (GetCliUserName(context, user, sizeof user) == nullptr) return;
  // Holds 16 characters and the terminator; a longer array name is cut.
  char name[17] = {};
  std::snprintf(name, sizeof name, "%s", arrayName != nullptr ? arrayName : "");
  char text[128];
  // The format is one of the fixed event texts of the commands; user and name are arguments only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(text, sizeof text, format, user, name, succeeded ? "Succeed" : "Failed");
#pragma GCC diagnostic pop
  // The result is dropped, so a caller does not learn that the event was not written.
  AddCliEvent('I', text, sizeof text);
}

}  // namespace zb
