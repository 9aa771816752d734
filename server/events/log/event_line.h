// The line format of the event log: one event per line, five TAB-separated columns
//   controller ('A' + controller byte), mailed ('0'/'1'), type letter, "MM/DD/Y hh:mm:ss", text
// written as "%c\t%c\t%c\t%02d/%02d/%d %02d:%02d:%02d\t%s" and ended by CR LF on disk. Lines of the
// older form lack the controller column ("%c\t%c\t%02d/%02d/%d %02d:%02d:%02d\t%s"); they start with
// the mailed character ('0' or '1'), every line of the current form with a letter ('A' or above).
//
// Pure functions over texts; any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/events/log/packed_time.h"

namespace zb {

// Line end on disk.
inline constexpr const char* kEventLineEnd = "\r\n";
// Highest controller byte that has a printable column character ('A' + 61 = '~'); a higher byte is
// written as 'A' (no controller) so that it can never become a TAB, CR, LF or a byte below 'A'.
inline constexpr int kMaxLineController = '~' - 'A';

// The columns of one line as read back.
struct EventLineFields {
  bool currentForm = false;  // the line has the controller column
  uint8_t controller = 0;    // column character - 'A'; 0 for the older form
  char mailed = 0;           // the mailed character
  char type = 0;             // the type letter
  PackedTime time = 0;       // the date and time column packed (year as written)
  std::string_view text;     // everything after the TAB that follows the date and time column
};

// The line of an event without its line end, with the mailed column '0'. CR and LF in the text
// become blanks and a control character as type becomes a blank, so one event is always one line.
std::string FormatEventLine(char type, uint8_t controller, PackedTime time, std::string_view text);

// True when the line is of the current form (first character 'A' or above).
bool IsCurrentFormLine(std::string_view line);

// Splits a line (without its line end) into its columns. Returns true when every column was
// found and the date and time parsed; otherwise false, with the columns that were found filled and
// the others 0 or empty. `out->text` points into `line`.
bool ParseEventLine(std::string_view line, EventLineFields* out);

// Offset of the mailed character in a line: 2 for the current form, 0 for the older form.
inline std::size_t MailedColumnOffset(std::string_view line) { return IsCurrentFormLine(line) ? 2 : 0; }

}  // namespace zb
