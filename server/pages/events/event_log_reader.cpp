#include "server/pages/events/event_log_reader.h"

#include "server/events/log/event_line.h"
#include "server/events/log/event_log_file.h"
#include "server/events/log/event_log_path.h"

namespace zb {

int VisitEventsNewestFirst(std::size_t textCapacity, const std::function<bool(int, const ListedEvent&)>& visit,
                           int skip) {
  std::string path;
  if (!CurrentEventLogPath(&path)) return -1;
  ListedEvent event;
  return VisitEventLogLines(path, [&](int n, std::string_view line) {
    if (n < skip) return true;
    EventLineFields fields;
    ParseEventLine(line, &fields);  // a malformed line is listed with what it holds
    event.type = fields.type;
    event.time = fields.time;
    event.driverType = 0;
    std::string_view text = fields.text;
    if (text.size() > textCapacity) text = text.substr(0, textCapacity);
    event.text.assign(text.data(), text.size());
    // The record's text ends at its first NUL, as a record read back does.
    const size_t nul = event.text.find('\0');
    if (nul != std::string::npos) event.text.resize(nul);
    return visit(n, event);
  });
}

}  // namespace zb
