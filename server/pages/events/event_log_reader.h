// The events of the running server's log as the event pages list them, newest first, read in one
// backward pass of the event-log layer (VisitEventLogLines, which also tells what a line is).
//
// Any thread; no lock is taken (a trim replaces the log by rename, so one open file is seen whole).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "server/events/log/packed_time.h"

namespace zb {

// One event as the pages list it.
struct ListedEvent {
  char type = 0;            // type letter
  PackedTime time = 0;      // local date and time
  uint8_t driverType = 0;   // driver event type (record byte 12); 0 for lines read from the log
  std::string text;         // the text, cut to the record's capacity
};

// Calls visit(n, event) for the events of the log of the running server, newest first (n = 0 for
// the newest, empty lines not counted), each line read back as an event whose text is cut to
// `textCapacity` characters (511 for ordinary records, 4,096 for notifications), until visit returns
// false. The number of lines passed; -1 when there is no log (no driver name, no data paths, no file). The `skip` newest lines are counted but
// neither parsed nor visited (a page far down the log only pays for finding its lines).
int VisitEventsNewestFirst(std::size_t textCapacity, const std::function<bool(int, const ListedEvent&)>& visit,
                           int skip = 0);

}  // namespace zb
