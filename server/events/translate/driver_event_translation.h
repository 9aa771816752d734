// Driver event translation: one 44-byte driver event becomes the event the server logs, with its
// type letter, controller, the driver event's data and the message text, plus the side effects on
// the way: the device's enclosure slot status is refreshed (while the enclosure library is ready),
// an array whose expansion completed is re-enumerated, and an array whose rebuild or background
// initialisation completed gets its recovery record rewritten on its member disks.
//
// Threads: the monitor thread (the driver-event poll). Reads devices through the device library
// wrappers only; takes no lock and touches no model object, so it never waits on a page's refresh.
#pragma once

#include "nvlio/nvlio.h"
#include "server/events/log/event_record.h"

namespace zb {

// 0 when *out now holds an event to log; -1 when the driver event yields none (a null pointer, a
// type outside the table, a device of device type 3, or the condition of its type not met).
int TranslateDriverEvent(const NvlDriverEvent* event, EventRecord* out);

}  // namespace zb
