/*
 * Turns one event log line into console text: the line is parsed into fields, its packed time is
 * split into calendar parts, and the message follows a formatted head.
 */
#include "server/cli/admin/cli_log_lines.h"

#include <cstdio>

#include "server/events/log/event_line.h"
#include "server/events/log/event_record.h"

namespace zb {

namespace {

const char* TypeText(char type) {
  switch (type) {
    case 'E': return "Err";
    case 'I': return "Inf";
    case 'W': return "War";
    default: return "Unk";
  }
}

}  // namespace

std::string FormatCliEventLine(int number, std::string_view logLine) {
  EventLineFields fields;
  ParseEventLine(logLine, &fields);  // a malformed line prints with what it holds
  std::string_view text = fields.text;
  if (text.size() > static_cast<size_t>(kNotificationTextSize)) text = text.substr(0, kNotificationTextSize);
  const PackedTimeFields t = UnpackTime(fields.time);
  // Holds only the number, type and time; the message is appended afterwards, so its length never
  // depends on this buffer.
  char head[96];
  // Number 7, type 'E' and year 24 print as "7  Err", then a date ending in 2024.
  std::snprintf(head, sizeof head, "%-3d%s\t[%02d/%02d/%04d %02d:%02d:%02d]\t", number, TypeText(fields.type),
                t.month, t.day, t.year + 2000, t.hour, t.minute, t.second);
  std::string out(head);
  out.append(text);
  out.append("\n\n");
  return out;
}

}  // namespace zb
