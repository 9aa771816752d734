// The printed form of the event log's lines for the "events" command (the lines themselves come
// from the event-log layer's one backward pass, VisitEventLogLines). Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace zb {

// The printed form of one log line with its number: "%-3d%s\t[%02d/%02d/%04d %02d:%02d:%02d]\t%s\n\n"
// (type "Err", "Inf", "War" or "Unk", the date with the year + 2000, the text).
std::string FormatCliEventLine(int number, std::string_view logLine);

}  // namespace zb
