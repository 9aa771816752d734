// EventLogFile: the event log of one driver, a text file of event lines (see event_line.h), with
// the operations that append, read back newest first, count, mark as mailed, trim and remove.
//
// Lines are appended at the end, so the newest event is the last line. A line is a run of bytes
// ended by LF (written as CR LF); bytes after the last LF are no line, and an empty line (nothing, or
// only blanks: spaces, tabs, CRs and other white space, before its LF) is no event: readers skip it
// and counts leave it out. Line n (0 = newest)
// is the (n + 1)-th event line counted from the end; every reader here (ReadEvent, MarkMailed,
// CountLines, VisitEventLogLines) walks the file with the same backward scan, so all agree on n.
//
// Writers (append, mark, trim, remove) hold the machine-wide event-file mutex
// ("nvlzb_event_file_mutex") while they touch the file and open it only once they hold it, so the
// server processes of all driver instances and all their threads may write the same log. When the
// mutex cannot be taken at all (broken run folder), append and mark still write with one system call
// each (the event is not lost) and say so on the console; trim refuses. Readers take no lock: a trim
// replaces the file by rename, so a reader sees the old or the new file whole.
//
// The object only holds the path; it is cheap to make and may be shared by threads. Failures to
// write are printed on the console (ConsoleLogger, level error) and answered with -1.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "server/events/log/event_record.h"

namespace zb {

// An append that finds the log above this size (before its own line) trims it.
inline constexpr off_t kEventLogTrimLimit = 0x100000;
// The trim drops the lines that start before the first line end at or after this offset...
inline constexpr off_t kEventLogTrimOffset = 512000;
// ...looked for first in this many bytes (see EventLogFile::Trim for what follows).
inline constexpr off_t kEventLogTrimWindow = 1024;
// Room for the columns before the text when a line is read back, so that a text as long as the
// record holds reads back whole.
inline constexpr std::size_t kEventLineHeadRoom = 64;

// Gives an event record the time it is logged at: the local time now, except for the driver
// event types 29 and 30, whose records carry their own time. Any thread.
void StampEventTime(EventRecord* record);

// Calls visit(n, line) for each event line of the file at `path`, newest first (n = 0 for the
// newest), the line without its line end; empty and blank lines are skipped and not numbered. One backward
// pass in blocks: a caller that has enough returns false and the pass stops there. The number of
// lines visited; -1 when the file cannot be opened or read (lines visited before a read failed stay
// visited). Takes no lock: a trim replaces the log by rename, so the one open file is seen whole.
int VisitEventLogLines(const std::string& path, const std::function<bool(int n, std::string_view line)>& visit);

// Fills an event record from one line as the log holds it: type, flags = mailed character,
// controller, time and text (cut to 511 characters and terminated). The reserved byte and the driver
// event data are left as they were. A malformed line fills what it holds.
void EventFromLine(std::string_view line, EventRecord* out);

class EventLogFile {
 public:
  explicit EventLogFile(std::string path) : path_(std::move(path)) {}

  const std::string& Path() const { return path_; }

  // Appends the record as a line with mailed '0'. The record's time is set to the current local
  // time first, unless its driver event type byte is 29 or 30 (then its own time stays). The text is
  // taken up to its NUL, at most 511 characters. 0 when written; -1 (reported) when the file cannot
  // be opened or written. Trims the log when it was above kEventLogTrimLimit before the append.
  int AppendEvent(EventRecord* record);
  // The same for a notification: always stamped with the current local time; the text is taken up
  // to its NUL, at most 4,096 characters (the length field is not trusted for sizing).
  int AppendNotification(NotificationRecord* record);

  // Line n (0 = newest) into the record: type, flags = mailed character, controller, time and text
  // (cut to 511 characters and terminated; the last byte is 0). The reserved byte and the driver
  // event data are left as they were. 0, or -1 when there is no such line or no readable file.
  int ReadEvent(EventRecord* out, int n) const;
  // The same into a notification; its length field gets the text length, its text up to 4,096
  // characters (zero-filled after the text), its terminator 0. The reserved bytes stay as they were.
  int ReadNotification(NotificationRecord* out, int n) const;

  // Replaces the mailed character of line n (0 = newest) with `mark` in place. 0 when done; -1 when
  // there is no such line, the file cannot be opened or written, the line has no one-character
  // mailed column, or `mark` is not a printable character below 'A' (a control character would
  // split the line; a letter would make a line of the older form read as the current form).
  int MarkMailed(int n, char mark);

  // Number of event lines (complete, not empty); -1 when the file cannot be opened or read.
  int CountLines() const;

  // When the file is above kEventLogTrimLimit: drops the oldest lines, up to the first line end at or
  // after kEventLogTrimOffset (looked for in kEventLogTrimWindow bytes, then further on, then before
  // the offset), so the file stays a sequence of whole lines. The kept part is written to a temporary
  // file, synced and renamed over the log, so a crash leaves the old or the new log, never a mix.
  // 1 when trimmed; 0 when there was nothing to trim (no file, small enough, no line end at all);
  // -1 (reported) when the trim failed (the log is then unchanged).
  int Trim();

  // Removes the file. 0 when it is gone (also when there was none); -1 (reported) when the removal fails.
  int Remove();

  // Appends one line (given without its line end; CR LF is added). When the file's last line is
  // torn (no line end), the new line starts on a line of its own. On a failed write the file is cut
  // back to its size before the append. 0 / -1 as AppendEvent.
  int AppendLine(std::string_view line);

  // Line n (0 = newest) without its line end, at most max_bytes of it. 0, or -1 as ReadEvent.
  int ReadLine(int n, std::size_t max_bytes, std::string* out) const;

 private:
  std::string path_;
};

}  // namespace zb
