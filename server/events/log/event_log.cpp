#include "server/events/log/event_log.h"

#include <cstring>
#include <string>

#include "server/core/runtime/console_logger.h"
#include "server/core/runtime/server_state.h"
#include "server/events/log/event_log_file.h"
#include "server/events/log/event_log_path.h"

namespace zb {

namespace {

// The log of the current driver; false when there is none to use.
bool CurrentLog(std::string* path) { return CurrentEventLogPath(path); }

// Reports an event that has no log to go to, with its text (control characters as blanks).
int ReportUnlogged(const char* text, std::size_t length) {
  std::string message = "Event not logged (no usable event log for this driver name): ";
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    message.push_back(c < 0x20 || c == 0x7F ? ' ' : static_cast<char>(c));
  }
  ConsoleLogger().Print(kLogError, message.c_str());
  return -1;
}

int AppendEventRecord(EventRecord* record) {
  if (record == nullptr) return -1;
  std::string path;
  if (!CurrentLog(&path)) {  // not logged, but it still reaches the rings and mail with its time
    StampEventTime(record);
    return ReportUnlogged(record->text, strnlen(record->text, kEventTextSize - 1));
  }
  const int result = EventLogFile(path).AppendEvent(record);
  NotePageChange();  // the event pages (and what they show) moved on
  return result;
}

}  // namespace

int AppendEvent(int /*reserved*/, EventRecord* record) {
  const int result = AppendEventRecord(record);
  ServerFlags::Set(ServerFlags::EventsToMail);
  return result;
}

int AppendNotification(int /*reserved*/, NotificationRecord* record) {
  int result = -1;
  if (record != nullptr) {
    std::string path;
    if (CurrentLog(&path)) {
      result = EventLogFile(path).AppendNotification(record);
      NotePageChange();  // the event pages moved on, as with AppendEvent
    } else {
      GetPackedLocalTime(&record->time);
      result = ReportUnlogged(record->text, strnlen(record->text, kNotificationTextSize));
    }
  }
  ServerFlags::Set(ServerFlags::EventsToMail);
  return result;
}

int LogEvent(char type, const char* text) {
  EventRecord record;
  std::memset(&record, 0, sizeof record);
  record.type = type;
  if (text != nullptr) std::strncpy(record.text, text, kEventTextSize - 1);
  return AppendEventRecord(&record);
}

int ReadEvent(int /*reserved*/, EventRecord* out, int n) {
  std::string path;
  if (out == nullptr || !CurrentLog(&path)) return -1;
  return EventLogFile(path).ReadEvent(out, n);
}

int ReadNotification(int /*reserved*/, NotificationRecord* out, int n) {
  std::string path;
  if (out == nullptr || !CurrentLog(&path)) return -1;
  return EventLogFile(path).ReadNotification(out, n);
}

int VisitLoggedEvents(const std::function<bool(int n, const EventRecord& event)>& visit) {
  std::string path;
  if (!CurrentLog(&path)) return -1;
  EventRecord event;
  return VisitEventLogLines(path, [&](int n, std::string_view line) {
    std::memset(&event, 0, sizeof event);
    EventFromLine(line, &event);
    return visit(n, event);
  });
}

int MarkEventMailed(int n, char mark) {
  std::string path;
  if (!CurrentLog(&path)) return -1;
  return EventLogFile(path).MarkMailed(n, mark);
}

int DeleteEventLog(int /*reserved*/) {
  std::string path;
  if (!CurrentLog(&path)) return 0;  // no log can exist under an unusable name
  return EventLogFile(path).Remove();
}

int CountEventLines() {
  std::string path;
  if (!CurrentLog(&path)) return -1;
  return EventLogFile(path).CountLines();
}

int TrimEventLog() {
  std::string path;
  if (!CurrentLog(&path)) return 0;
  return EventLogFile(path).Trim();
}

}  // namespace zb
