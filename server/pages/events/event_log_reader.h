// One backward pass over the event log of the running server.
//
// The event pages list the log newest first. Reading line n with its own scan from the end costs a
// pass per event (a full log of 1 MiB holds thousands of lines), so the pages walk the file once
// from its end instead, in blocks, and hand each complete line to a visitor until it has enough.
//
// Any thread; no lock is taken (a trim replaces the log by rename, so one open file is seen whole).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "server/events/log/packed_time.h"

// One event as the pages list it.
struct ListedEvent {
  char type = 0;            // type letter
  PackedTime time = 0;      // local date and time
  uint8_t driverType = 0;   // driver event type (record byte 12); 0 for lines read from the log
  std::string text;         // the text, cut to the record's capacity
};

// Calls visit(n, line) for each complete line of the file at `path`, n = 0 for the newest, the line
// without its line end. Bytes after the last line end are no line. Stops as soon as visit returns
// false. Returns the number of lines visited; -1 when the file cannot be opened or read (nothing
// visited then, or the lines visited before the read failed).
int VisitLogLinesNewestFirst(const std::string& path, const std::function<bool(int, std::string_view)>& visit);

// The same over the event log of the running server, each line read back as an event whose text is
// cut to `textCapacity` characters (511 for ordinary records, 4,096 for notifications). -1 when
// there is no log (no driver name, no data paths, no file). The `skip` newest lines are counted but
// neither parsed nor visited (a page far down the log only pays for finding its lines).
int VisitEventsNewestFirst(std::size_t textCapacity, const std::function<bool(int, const ListedEvent&)>& visit,
                           int skip = 0);
