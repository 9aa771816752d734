// Where in the event log a change of the mail settings or recipients took effect: the newest line
// at the moment the change was stored. When a change switches event mail on, the mail thread marks
// that line as mailed, so that exactly the events logged while mail was off stay unmailed, also when
// the thread reloads a few seconds after the change.
//
// Process-wide, guarded by its own mutex; any thread may call these.
#pragma once

#include "server/events/log/event_record.h"

namespace zb {

// Keeps the newest line of the log (none when the log is empty or unreadable) as the point of the
// latest change. Called right after a change was stored, before ServerFlags::MailSettingsChanged.
void NoteMailChangePoint();

// The point of the latest change, and forgets it: true with the line, its position (0 = newest)
// and the log's line count then; false when no change was noted since the last call.
// *empty is true when the log held no line at the change.
bool TakeMailChangePoint(EventRecord* line, int* position, int* linesThen, bool* empty);

}  // namespace zb
