/*
 * Turns an event into one line of log text and splits such a line back into its columns. The first
 * character decides the form, and with it whether two or three single-character columns precede
 * the time. Parsing carries on past a malformed column where it can, so a false result may still
 * come with usable fields.
 */
#include "server/events/log/event_line.h"

#include <cstdio>

namespace zb {

std::string FormatEventLine(char type, uint8_t controller, PackedTime time, std::string_view text) {
  const PackedTimeFields f = UnpackTime(time);
  // Controller 1 gives 'B' and 61 gives '~', while 62 and above fall back to 'A'.
  const char column = static_cast<char>('A' + (controller <= kMaxLineController ? controller : 0));
  const unsigned char t = static_cast<unsigned char>(type);
  // A TAB as type would add a column and shift all that follow.
  const char letter = (t < 0x20 || t == 0x7F) ? ' ' : type;
  char head[64];
  const int n = std::snprintf(head, sizeof head, "%c\t%c\t%c\t%02d/%02d/%d %02d:%02d:%02d\t", column, '0', letter,
                              f.month, f.day, f.year, f.hour, f.minute, f.second);
  std::string line;
  // The two spare characters leave room for the line end.
  line.reserve(static_cast<std::size_t>(n) + text.size() + 2);
  line.append(head, static_cast<std::size_t>(n));
  for (char c : text) line.push_back(c == '\r' || c == '\n' ? ' ' : c);
  return line;
}

bool IsCurrentFormLine(std::string_view line) {
  // The cast makes bytes from 0x80 up count as letters even where char is signed.
  return !line.empty() && static_cast<unsigned char>(line[0]) >= 'A';
}

bool ParseEventLine(std::string_view line, EventLineFields* out) {
  *out = EventLineFields{};
  out->currentForm = IsCurrentFormLine(line);
  bool ok = true;
  std::size_t pos = 0;
  bool more = true;  // a TAB ended the previous column

  // The one-character columns.
  const int charColumns = out->currentForm ? 3 : 2;
  char columns[3] = {0, 0, 0};
  for (int i = 0; i < charColumns; ++i) {
    if (!more) {
      ok = false;
      break;
    }
    const std::size_t tab = line.find('\t', pos);
    const std::string_view column = line.substr(pos, tab == std::string_view::npos ? std::string_view::npos : tab - pos);
    columns[i] = column.empty() ? 0 : column[0];
    // An empty or overlong column fails the result, but its first character, if any, is kept and
    // the scan goes on.
    if (column.size() != 1) ok = false;
    more = tab != std::string_view::npos;
    pos = more ? tab + 1 : line.size();
  }
  if (out->currentForm) {
    out->controller = static_cast<uint8_t>(static_cast<unsigned char>(columns[0]) - 'A');
    out->mailed = columns[1];
    out->type = columns[2];
  } else {
    out->mailed = columns[0];
    out->type = columns[1];
  }

  // The date and time column.
  if (!more) return false;
  const std::size_t tab = line.find('\t', pos);
  const std::string_view stamp = line.substr(pos, tab == std::string_view::npos ? std::string_view::npos : tab - pos);
  char buffer[32];
  // A stamp of 32 or more characters is cut to 31 and still parsed, though the result is false.
  if (stamp.size() >= sizeof buffer) ok = false;
  const std::size_t copied = stamp.copy(buffer, sizeof buffer - 1);
  buffer[copied] = '\0';
  PackedTimeFields f{0, 0, 0, 0, 0, 0};
  // Every number is read with a width, so a damaged line cannot overflow an int.
  const int parsed = std::sscanf(buffer, "%2d/%2d/%6d %2d:%2d:%2d", &f.month, &f.day, &f.year, &f.hour, &f.minute,
                                 &f.second);
  if (parsed != 6) ok = false;
  // Numbers that sscanf did not reach stay 0, and the time is packed even then.
  out->time = MakePackedTime(f);

  // The text: the rest of the line.
  if (tab == std::string_view::npos) return false;
  out->text = line.substr(tab + 1);
  return ok;
}

}  // namespace zb
