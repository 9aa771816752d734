// One backward pass over the event log for the "events" command: the lines of the log, newest
// first, each turned into the line the command prints.
//
// Reading line n with its own scan from the end would cost one pass per event; this walks the file
// once from its end in blocks and stops as soon as the caller has enough. Any thread; no lock (a
// trim replaces the log by rename, so the one open file is seen whole).
#pragma once

#include <functional>
#include <string>
#include <string_view>

// Calls visit(n, line) for each complete line of the file at `path` (n = 0 for the newest line,
// the line without its CR LF); bytes after the last line end are no line. Stops when visit returns
// false. The number of lines visited; -1 when the file cannot be opened or read.
int VisitCliLogLines(const std::string& path, const std::function<bool(int, std::string_view)>& visit);

// The printed form of one log line with its number: "%-3d%s\t[%02d/%02d/%04d %02d:%02d:%02d]\t%s\n\n"
// (type "Err", "Inf", "War" or "Unk", the date with the year + 2000, the text).
std::string FormatCliEventLine(int number, std::string_view logLine);
