// The event log of the running server: the operations that the producers (driver-event poll,
// storage operations, disk check, enclosure status, scheduler, mail thread, pages and commands) and
// the readers (mail thread, event pages and commands) call. Each works on the log of the current
// driver (event_log_path.h), through EventLogFile (event_log_file.h, which tells the line format,
// the locking and the trim). The leading `reserved` arguments are not read; callers pass 0.
//
// Any thread may call any function; writers serialise on the machine-wide event-file mutex.
#pragma once

#include <functional>

#include "server/events/log/event_record.h"

namespace zb {

// Appends the record (its time set to now unless its driver event type is 29 or 30) and sets
// ServerFlags::EventsToMail. 0 when written; -1 when the event could not be written (the driver name
// is no plain file name, the data paths are not built, or the file cannot be opened or written);
// every such failure is printed on the console with the event's text.
int AppendEvent(int reserved, EventRecord* record);

// Appends the notification (time set to now) and sets ServerFlags::EventsToMail. 0 / -1 as AppendEvent.
int AppendNotification(int reserved, NotificationRecord* record);

// Appends an event of the type letter with the first 511 characters of the text (null: empty),
// without setting ServerFlags::EventsToMail (the server's own notices). 0 / -1 as AppendEvent.
int LogEvent(char type, const char* text);

// The n-th newest event (0 = newest) into *out: 0; -1 when there is no such line, no log, or the
// record is null. See EventLogFile::ReadEvent for which fields are filled.
int ReadEvent(int reserved, EventRecord* out, int n);
// The same into a notification (texts up to 4,096 characters).
int ReadNotification(int reserved, NotificationRecord* out, int n);

// Calls visit(n, event) for the events of the log newest first, numbered as ReadEvent numbers them,
// each record filled as ReadEvent fills one (reserved byte and driver-event data 0), in one pass over
// the file, until visit returns false. The number of events visited; -1 when there is no log.
int VisitLoggedEvents(const std::function<bool(int n, const EventRecord& event)>& visit);

// Replaces the mailed column of the n-th newest line with `mark` (callers pass '1'). 0 when done,
// -1 when the log has fewer than n + 1 lines, cannot be opened or written, the line has no mailed
// column, or the mark is no printable character below 'A' (see EventLogFile::MarkMailed).
int MarkEventMailed(int n, char mark);

// Removes the log file: 0 when it is gone (also when there was none); -1 when the removal failed.
int DeleteEventLog(int reserved);

// Number of complete lines of the log; -1 when it cannot be opened.
int CountEventLines();

// Trims the log when it is above 1 MiB (EventLogFile::Trim): 1 trimmed, 0 nothing to do, -1 failed.
int TrimEventLog();

}  // namespace zb
