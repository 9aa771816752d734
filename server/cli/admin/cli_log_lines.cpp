#include "server/cli/admin/cli_log_lines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "server/events/log/event_line.h"
#include "server/events/log/event_record.h"

namespace {

constexpr off_t kBlock = 65536;

bool ReadAt(int fd, char* to, size_t length, off_t at) {
  while (length > 0) {
    const ssize_t got = ::pread(fd, to, length, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    to += got;
    length -= static_cast<size_t>(got);
    at += got;
  }
  return true;
}

const char* TypeText(char type) {
  switch (type) {
    case 'E': return "Err";
    case 'I': return "Inf";
    case 'W': return "War";
    default: return "Unk";
  }
}

}  // namespace

int VisitCliLogLines(const std::string& path, const std::function<bool(int, std::string_view)>& visit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return -1;
  }
  // `pending` holds the bytes from the current position to the end of the line being assembled
  // (everything after the last line end found so far, scanning backwards).
  std::string pending;
  off_t position = st.st_size;
  int visited = 0;
  bool sawLineEnd = false;  // bytes after the last LF of the file are no line
  std::vector<char> block(static_cast<size_t>(kBlock));
  while (position > 0) {
    const off_t take = position < kBlock ? position : kBlock;
    position -= take;
    if (!ReadAt(fd, block.data(), static_cast<size_t>(take), position)) {
      ::close(fd);
      return -1;
    }
    for (off_t i = take; i > 0; --i) {
      const char ch = block[static_cast<size_t>(i - 1)];
      if (ch != '\n') {
        pending.push_back(ch);
        continue;
      }
      if (sawLineEnd) {
        std::string line(pending.rbegin(), pending.rend());
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!visit(visited++, line)) {
          ::close(fd);
          return visited;
        }
      }
      sawLineEnd = true;
      pending.clear();
    }
  }
  if (sawLineEnd) {
    std::string line(pending.rbegin(), pending.rend());
    if (!line.empty() && line.back() == '\r') line.pop_back();
    visit(visited++, line);
  }
  ::close(fd);
  return visited;
}

std::string FormatCliEventLine(int number, std::string_view logLine) {
  EventLineFields fields;
  ParseEventLine(logLine, &fields);  // a malformed line prints with what it holds
  std::string_view text = fields.text;
  if (text.size() > static_cast<size_t>(kNotificationTextSize)) text = text.substr(0, kNotificationTextSize);
  const PackedTimeFields t = UnpackTime(fields.time);
  char head[96];
  std::snprintf(head, sizeof head, "%-3d%s\t[%02d/%02d/%04d %02d:%02d:%02d]\t", number, TypeText(fields.type),
                t.month, t.day, t.year + 2000, t.hour, t.minute, t.second);
  std::string out(head);
  out.append(text);
  out.append("\n\n");
  return out;
}
